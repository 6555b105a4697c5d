"""Prints the window's AT-SPI tree and drives a run through it; see
scripts/accessibility-tree, which starts it under Xvfb and a session bus."""
import os
import subprocess
import sys
import time

import pyatspi

KEPT_STATES = ("editable", "read-only", "focused", "focusable", "checked", "enabled")


def wait_for(find, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    sys.exit(f"not found: {what}")


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and child.getState().contains(pyatspi.STATE_SHOWING):
            yield from walk(child, depth + 1)


def states(node):
    held = node.getState()
    return [name for name in KEPT_STATES
            if held.contains(getattr(pyatspi, "STATE_" + name.upper().replace("-", "_")))]


def find(root, role, name):
    for node, _ in walk(root):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def main():
    window = subprocess.Popen([os.environ["DORVANEL_WINDOW"]], stderr=subprocess.DEVNULL)
    try:
        app = wait_for(lambda: application("dorvanel"), "the dorvanel application on the bus")
        frame = wait_for(lambda: find(app, "frame", "Dorvanel_Quenlor专用") or
                         (app.getChildAtIndex(0) if app.childCount else None), "the main window")
        print("$ scripts/accessibility-tree   # role  \"name\"  [states]  (description)")
        for node, depth in walk(frame):
            description = f"  ({node.description})" if node.description else ""
            print(f"{'  ' * depth}{node.getRoleName()}  \"{node.name}\"  {states(node)}{description}")

        print("\n# driven through AT-SPI")
        for label, value in (("目录:", os.environ["DORVANEL_FOLDER"]), ("宽度:", "5"), ("高度:", "")):
            field = find(frame, "text", label)
            field.queryEditableText().setTextContents(value)
            print(f"typed into text \"{label}\": {text_of(field)!r}")
        press(find(frame, "push button", "开始调整"))
        confirm = wait_for(lambda: find(app, "dialog", "确认") or find(app, "alert", "确认"), "the confirmation")
        print("confirmation:", " / ".join(n.name for n, _ in walk(confirm) if n.getRoleName() == "push button"))
        press(wait_for(lambda: find(confirm, "push button", "是(Y)"), "是(Y)"))
        stop = wait_for(lambda: find(frame, "push button", "停止") if
                        find(frame, "push button", "停止").getState().contains(pyatspi.STATE_ENABLED) else None,
                        "停止 enabled")
        press(stop)
        notice = wait_for(lambda: find(app, "dialog", "已停止") or find(app, "alert", "已停止"), "the closing notice")
        print("notice:", " / ".join(n.name for n, _ in walk(notice) if n.name))
        status = find(frame, "label", "状态")
        print("status:", status.description)
        log = find(frame, "text", "操作日志")
        print("log, last lines:")
        for line in text_of(log).splitlines()[-3:]:
            print("   ", line)
        print("log states:", states(log))
    finally:
        window.terminate()
        window.wait()


if __name__ == "__main__":
    main()
