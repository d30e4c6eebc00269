// Pieces of the offline login (LoginFennimar) that the tests reach directly.
#pragma once

#include <string>
#include <string_view>

namespace offline {

// The check messages of the offline login, in the order the checks run.
inline constexpr char kUnknownRegistrationNo[] = "此税务登记证号不存在！";
inline constexpr char kTaxpayerFrozen[] = "该纳税人账号已冻结，不能登录系统！";
inline constexpr char kUnknownLoginName[] = "此用户名称不存在！";
inline constexpr char kWrongPassword[] = "密码不正确！";

// The script that hands the page the two session cookies "UserName1" and
// "TaxPayerName". Each value is escaped for its single-quoted script string;
// "%" and ";" are written as "%25" and "%3B" so that a value never ends its
// cookie early (decodeURIComponent gives the name back).
std::string CookieScript(std::string_view userName, std::string_view taxpayerName);

// The local main page that a successful login opens.
std::string MainPagePath();

// LoginFennimar: logs in against the local database (UTF-8 texts); true when
// the login succeeded. A database error, the month roll-over's included, shows
// the error box, is logged and fails the login.
bool LoginFennimar(const std::string& registrationNo, const std::string& loginName,
                   const std::string& password);

}  // namespace offline
