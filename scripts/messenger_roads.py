"""The headless messenger demo's roads (scripts/demo-messenger without a
display), driven through the two hosts' control sockets:

    python3 -B scripts/messenger_roads.py --host SOCKET --bureau SOCKET \\
        --bureau-calls LOG --files FOLDER [acceptance] [notice]

Both hosts log in and go online first (the enterprise's zhangwei, the
bureau's wangli); then the roads named run, in that order. The sample files
that the roads attach are written into FOLDER.
"""
import argparse
import os
import sys
import time

from host_control import ask, click, connect, link, poll, until, wait


def step(text, pause=0.0):
    print("demo:", text, flush=True)
    time.sleep(pause)


def sample_file(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return log.read()
    except OSError:
        return ""


def log_in(f, who, account, password, name):
    """Logs in, goes online and lets the work panel report ready (the
    plug-in's tab shows; its first poll fetches the mail two seconds later)."""
    for line in ["account %s %s %s" % (account, password, name), "status online", "workpanel"]:
        print("demo:", who, line.split()[0], "->", ask(f, line).strip(), flush=True)


def poll_mail(f, check, what):
    """check() until it holds, with 演示 → 立即收信 every two seconds (a poll
    under way when it is chosen lets it pass)."""
    return wait(check, what, tries=300, nudge=lambda: ask(f, "menu main 立即收信"), every=20)


def after_next_polls(f, check, what):
    """check() until it holds, while the host's clock moves on past its next
    five-minute poll every two seconds (a poll under way then waits anew)."""
    return wait(check, what, tries=150, delay=0.2, nudge=lambda: ask(f, "clock 301"), every=10)


def acceptance_road(corp, bureau, files):
    """The online acceptance road: the enterprise files 增值税纳税申报 with its
    two forms and a document; the bureau's list shows it 未处理 at its next
    poll, the officer replies, the list shows 已回复; the enterprise's next
    poll brings the reply into its history. DEMO_STEP_PAUSE seconds between
    steps (default 3) let the screenshots catch each window."""
    pause = float(os.environ.get("DEMO_STEP_PAUSE", "3"))
    document = sample_file(files, "营业执照副本.pdf", "%PDF-1.4 营业执照副本\n")
    reply = "材料已收到，准予受理"

    def panel(f):
        click(f, "MainDlg", "Array.prototype.find.call(document.querySelectorAll('a'),"
              "function(a){return a.textContent.indexOf('网上受理')>=0})", "the panel")

    panel(corp)
    step("enterprise: 网上受理 lists the templates", pause)
    click(corp, "ArchivesTpList", link("#open|vat_return"), "the template chooser")
    step("enterprise: 增值税纳税申报 opens its new-archive window", pause)
    for n in (0, 1):
        click(corp, "ArchivesNew", link("#form|%d" % n), "form %d" % n)
    step("enterprise: both forms filled (copies of the template's files)", pause)
    name = os.path.basename(document)
    if name in ask(corp, "text @ArchivesNew"):
        # A demo run before: the profile remembers the template's last documents.
        step("enterprise: 营业执照副本 is kept from the last filing", pause)
    else:
        click(corp, "ArchivesNew", link("#addfile|0"), "the document slot")
        until(corp, "filedialog " + document, lambda a: a == "ok", "the file dialog")
        until(corp, "text @ArchivesNew", lambda a: name in a, "the document")
        step("enterprise: 营业执照副本 attached through the file dialog", pause)
    ask(corp, "element btnSubmit")
    until(corp, "text @ArchivesTpList", lambda a: "[暂无回复]" in a, "the submission")
    step("enterprise: submitted; the history shows it without reply", pause)

    after_next_polls(bureau, lambda: not ask(bureau, "popups").startswith("ok 0"),
                     "the bureau's pop-up")
    panel(bureau)
    until(bureau, "text @ArchivesList2", lambda a: "未处理" in a, "the bureau's list")
    step("bureau: the submission popped up; 网上受理 lists it 未处理", pause)
    click(bureau, "ArchivesList2", link("#open1|"), "the submission")
    until(bureau, "text @ArchivesView", lambda a: "增值税纳税申报表主表" in a, "the view")
    until(bureau, "eval @ArchivesView (function(){document.getElementById('txtReplyText').value="
          "'%s';return 'set';})()" % reply, lambda a: "set" in a, "the reply box")
    step("bureau: the officer reads the forms and the document and writes the reply", pause)
    ask(bureau, "element btnReply")
    until(bureau, "text @ArchivesList2", lambda a: "已回复" in a, "the reply")
    step("bureau: replied; the list shows 已回复", pause)

    def answered():
        panel(corp)  # shown again, its history read anew
        return reply in ask(corp, "text @ArchivesTpList")
    after_next_polls(corp, answered, "the reply at the enterprise")
    step("enterprise: its next poll brought the reply into the history: " + reply, pause)


def module(f, number):
    """Opens the work panel's module number (0 通知公告, 2 涉税提醒, 3 税法速递)."""
    click(f, "MainDlg", link("#open|%d" % number, exact=True), "the panel")


def attach(f, button, path):
    ask(f, "button " + button)
    until(f, "filedialog " + path, lambda a: a.startswith("ok"), "the file dialog")
    until(f, "windows", lambda a: "QFileDialog" not in a, "the file dialog to close")


def publish(f, contact, item, caption, fields, body=None, file=None, receipt=False):
    """Publishes from the contact menu's item through its window titled caption."""
    ask(f, "menu contact %s %s" % (contact, item))
    until(f, "windows", lambda a: caption in a, caption)
    for name, text in fields:
        ask(f, "field %s %s" % (name, text))
    if body is not None:
        until(f, "eval @RichEdit typeof vostrySetBody", lambda a: "function" in a, "the editor")
        ask(f, "eval @RichEdit vostrySetBody('%s')" % body)
    if file:
        attach(f, "addFile", file)
    if receipt:
        ask(f, "button receipt")
    ask(f, "button publish")
    until(f, "windows", lambda a: caption not in a, caption + " to close")


def notice_road(corp, bureau, bureau_calls, files):
    """The notice road: the officer publishes a notice with a file and a read
    receipt wanted, a hint and a law item from the contact menu of 张伟 (added
    through 演示 → 添加联系人…); the enterprise polls at once (演示 → 立即收信),
    opens the notice from its pop-up (the receipt goes back), replies with a
    file and lists the hint and the law item; the bureau polls and shows
    "1 / 1", the reader and the reply."""
    notice_file = sample_file(files, "报表说明.txt", "年度财务报表的报送要求\n")
    reply_file = sample_file(files, "报送情况.txt", "资产负债表、利润表已报送\n")

    # The bureau: once its plug-in has its details, 张伟 becomes a contact.
    poll(lambda: "MyDetails/" in read_text(bureau_calls))
    ask(bureau, "menu main 添加联系人…")
    until(bureau, "windows", lambda a: "contactDialog" in a, "the contact dialog")
    ask(bureau, "field contactJid zhangwei@tax.example")
    ask(bureau, "field contactNick 张伟")
    ask(bureau, "button ok")
    until(bureau, "windows", lambda a: "contactDialog" not in a, "the contact dialog to close")

    def added_contact():
        added = [line.split()[2] for line in read_text(bureau_calls).splitlines()
                 if line.startswith("contact added ")]
        return added[-1] if added else None
    contact = poll(added_contact, tries=100)
    if contact is None:
        sys.exit("demo: the contact was not added")
    step("bureau: 演示 → 添加联系人… made 张伟 a contact; 发送通知公告 from its menu")
    publish(bureau, contact, "发送通知公告", "发布通知公告",
            [("title", "关于报送年度财务报表的通知")],
            body="<p>请于<b>四月三十日</b>前报送年度财务报表，并回复报送情况。</p>",
            file=notice_file, receipt=True)
    step("bureau: the notice went out with 报表说明.txt, read receipt wanted")
    publish(bureau, contact, "发送涉税提醒", "发布涉税提醒",
            [("hintText", "本月十五日前完成增值税申报")])
    step("bureau: the hint went out")
    publish(bureau, contact, "发送税法消息", "税法宣传",
            [("title", "小微企业所得税优惠政策解读")],
            body="<p>年应纳税所得额不超过三百万元的部分减按百分之二十五计入。</p>")
    step("bureau: the law item went out")

    # The enterprise reads the notice, replies and lists the hint and the law item.
    title = "关于报送年度财务报表"
    popups = poll_mail(corp, lambda: (lambda a: a if title in a else None)(ask(corp, "popups")),
                       "the notice's pop-up")
    number = popups[:popups.find(title)].rsplit("popup ", 1)[1].split()[0]
    step("enterprise: the notice popped up; opening it (the read receipt goes back)")
    ask(corp, "popup " + number)
    until(corp, "text @NoticeView", lambda a: "四月三十日" in a, "the notice's view")

    # The page may still be loading: the click is repeated, a few seconds
    # apart (a second click that lands would open a second dialog).
    def reply_dialog():
        ask(corp, "element btnReply")
        return poll(lambda: "发送回执" in ask(corp, "windows"), tries=30)
    wait(reply_dialog, "the reply dialog", tries=20, delay=0)
    ask(corp, "field edit1025 已按时报送，报告见附件")
    attach(corp, "addFile", reply_file)
    ask(corp, "button send")
    until(corp, "windows", lambda a: "发送回执" not in a, "the reply dialog to close")
    step("enterprise: replied with 报送情况.txt")
    module(corp, 2)
    until(corp, "text @NoticeList", lambda a: "本月十五日前完成增值税申报" in a, "the hints list")
    step("enterprise: 涉税提醒 lists the hint")
    module(corp, 3)
    until(corp, "text @NoticeList", lambda a: "小微企业所得税优惠政策解读" in a, "the laws list")
    step("enterprise: 税法速递 lists the law item")

    # The bureau sees the receipt, the reader and the reply.
    def read_by_one():
        module(bureau, 0)
        return "1 / 1" in ask(bureau, "text @NoticeList2").replace("\u00a0", " ")
    poll_mail(bureau, read_by_one, "the read receipt")
    step("bureau: 立即收信 brought the receipt; 通知公告 shows the notice read by 1 of 1")
    click(bureau, "NoticeList2", link("#read|"), "the reading list's link")
    until(bureau, "text @NoticeReadingList", lambda a: "张伟" in a, "the reading list")
    step("bureau: the reading list names 张伟")
    click(bureau, "NoticeReadingList", "document.getElementById('btnClose')",
          "the reading list's close button")
    until(bureau, "text @NoticeReadingList", lambda a: not a.startswith("ok"),
          "the reading list to close")
    click(bureau, "NoticeList2", link("#open|"), "the notice's link")
    until(bureau, "text @NoticeView", lambda a: "报送情况.txt" in a, "the reply in the view")
    step("bureau: the view shows the reply with 报送情况.txt")


def main():
    parser = argparse.ArgumentParser(description="The headless messenger demo's roads.")
    parser.add_argument("--host", required=True, help="the enterprise host's control socket")
    parser.add_argument("--bureau", required=True, help="the bureau host's control socket")
    parser.add_argument("--bureau-calls", required=True, help="the bureau host's service calls log")
    parser.add_argument("--files", required=True, help="folder for the sample files")
    parser.add_argument("roads", nargs="*", help="acceptance, notice")
    args = parser.parse_args()
    for road in args.roads:
        if road not in ("acceptance", "notice"):
            parser.error("no road " + road)

    corp = connect(args.host)
    log_in(corp, "host", "zhangwei@tax.example", "zw-8888", "张伟")
    bureau = connect(args.bureau)
    log_in(bureau, "bureau host", "wangli@tax.example", "wl-8888", "王立")
    if "acceptance" in args.roads:
        acceptance_road(corp, bureau, args.files)
    if "notice" in args.roads:
        notice_road(corp, bureau, args.bureau_calls, args.files)


if __name__ == "__main__":
    main()
