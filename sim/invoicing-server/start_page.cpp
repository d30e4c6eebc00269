#include <string>

namespace sim::invoicing {

// The server's start page: lets a person fetch the taxpayer's data into the
// invoicing client and have the client remember a login.
std::string StartPage() {
    return R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>网络发票系统</title>
<style>
body { font-family: "宋体", sans-serif; font-size: 14px; margin: 24px; }
fieldset { width: 420px; }
label { display: inline-block; width: 110px; }
input[type=text], input[type=password] { width: 220px; }
#result { margin-top: 12px; color: #064; }
</style>
</head>
<body>
<h2>网络发票系统（模拟服务器）</h2>
<fieldset>
<legend>纳税人登录</legend>
<p><label for="regno">税务登记证号：</label><input type="text" id="regno"></p>
<p><label for="login">用户名称：</label><input type="text" id="login"></p>
<p><label for="password">密码：</label><input type="password" id="password"></p>
<p>
<button type="button" id="download" onclick="downloadTaxpayerData()">下载纳税人数据</button>
<button type="button" id="remember" onclick="rememberLogin()">记住登录</button>
</p>
</fieldset>
<div id="result"></div>
<script>
function value(id) { return document.getElementById(id).value; }
function show(text) { document.getElementById("result").textContent = text; }
function bridge() {
  if (window.external && typeof window.external.GetUserInfo !== "undefined") return window.external;
  show("请在开票客户端中打开本页面。");
  return null;
}
function downloadTaxpayerData() {
  var ext = bridge();
  if (!ext) return;
  var r = ext.GetUserInfo(value("regno"), value("login"));
  show(r == 1 ? "纳税人数据已下载到客户端。" : "纳税人数据下载失败。");
}
function rememberLogin() {
  var ext = bridge();
  if (!ext) return;
  var r = ext.GetUserInfo3(value("regno"), value("login"), value("password"));
  show(r == 1 ? "登录信息已保存。" : "登录信息保存失败。");
}
</script>
</body>
</html>
)HTML";
}

}  // namespace sim::invoicing
