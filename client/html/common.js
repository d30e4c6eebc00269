// Shared helpers of Fennimar's local pages: calls into the program and a
// message area that shows the person what happened.
"use strict";

// Writes a message into the page's message area (class "err" for failures;
// an empty text clears it). A failure is brought into sight: the area sits
// at the top of the page, and the person may have scrolled down to the
// button that was refused.
function fennimarMessage(text, isError) {
    var box = document.getElementById("message");
    if (!box) { return; }
    box.className = text === "" ? "" : (isError ? "err" : "ok");
    box.textContent = text;
    if (text !== "" && isError) { fennimarShowInView(box); }
}

// Scrolls the page just so far that the element is wholly in the window (not
// at all when it already is).
function fennimarShowInView(element) {
    var r = element.getBoundingClientRect();
    var height = window.innerHeight || document.documentElement.clientHeight;
    if (r.top >= 0 && r.bottom <= height) { return; }
    if (typeof element.scrollIntoView === "function") {
        try {
            element.scrollIntoView({ block: "nearest" });
        } catch (e) {
            element.scrollIntoView(true);  // engines without the options form
        }
    }
}

// Calls a member of window.external; a refused or failing call throws a script
// error, which is shown to the person and answered with undefined.
// fennimarCall.failed tells the caller afterwards whether the last call failed
// (a command without a result answers undefined either way).
function fennimarCall(name, args) {
    fennimarCall.failed = true;
    if (!window.external || typeof window.external[name] !== "function") {
        fennimarMessage("无法调用 " + name + "：本页面没有连接到Fennimar。", true);
        return undefined;
    }
    try {
        var answer = window.external[name].apply(window.external, args || []);
        fennimarCall.failed = false;
        return answer;
    } catch (e) {
        var text = (e && e.message) ? e.message : String(e);
        if (e && typeof e.number === "number") {
            text += " (0x" + (e.number >>> 0).toString(16).toUpperCase() + ")";
        }
        fennimarMessage(name + " 失败：" + text, true);
        return undefined;
    }
}
fennimarCall.failed = false;
