"""The messenger host's control socket (Vostry --test --control PATH), as the
headless demo drives it: one request a line, one answer a line.

    f = connect(path)
    ask(f, "status online")                  # the answer, e.g. "ok"
    until(f, "text @NoticeList", lambda a: "..." in a, "the list")
    click(f, "MainDlg", link("#open|"), "the panel")
"""
import socket
import sys
import time


def connect(path):
    """The control socket at path, once the host has opened it (within a minute)."""
    for _ in range(600):
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(path)
            return s.makefile("rw", encoding="utf-8")
        except OSError:
            s.close()
            time.sleep(0.1)
    sys.exit("demo: the control socket " + path + " did not open")


def ask(f, line):
    """Sends one request and returns the host's answer."""
    f.write(line + "\n")
    f.flush()
    return f.readline().rstrip("\n")


def poll(check, tries=600, delay=0.1, nudge=None, every=1):
    """Calls check() until it returns something true, delay seconds apart, and
    returns that; None after tries calls. nudge() runs before every every-th."""
    for i in range(tries):
        if nudge is not None and i % every == 0:
            nudge()
        result = check()
        if result:
            return result
        time.sleep(delay)
    return None


def wait(check, what, **options):
    """poll(), ending the demo when check() never held."""
    result = poll(check, **options)
    if not result:
        sys.exit("demo: gave up waiting for " + what)
    return result


def until(f, line, done, what):
    """Asks line until done(answer) holds; returns that answer."""
    def check():
        answer = ask(f, line)
        return [answer] if done(answer) else None
    return wait(check, what)[0]


def click(f, page, find, what):
    """Clicks the element that the script expression find gives on the page
    shown as page, once it is there. The click runs after the answer: a link
    may open a modal window."""
    until(f, "eval @%s (function(){var e=%s;if(!e)return 'none';"
          "setTimeout(function(){e.click();},0);return 'clicked';})()" % (page, find),
          lambda a: "clicked" in a, what)


def link(href, exact=False):
    """The script expression of the first link whose address begins with href
    (is href, when exact)."""
    return "document.querySelector(\"a[href%s='%s']\")" % ("" if exact else "^", href)
