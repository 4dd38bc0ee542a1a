#!/usr/bin/python3
"""Drives the real window through the accessibility tree, as assistive tools
and users see it: finds controls by role and name, presses buttons, picks a
language, reads the folder tree. Every wait polls with a time-out that fails
with a clear message.

Usage: atspi_driver.py STEP [ARGS...]; exit code 0 when the step passed.
       atspi_driver.py --serve FOLDER: runs the steps a scenario asks for
       through the pipes FOLDER/steps and FOLDER/answers (see serve()), so
       that Python and the accessibility library start once per scenario
       rather than once per step.
"""
import contextlib
import hashlib
import io
import os
import re
import subprocess
import sys
import time
import traceback

import pyatspi

# The program under test and its main window: the program itself, or the
# picture views' own test program.
APP = os.environ.get("GUI_APP", "tamberlyn")
FRAME = os.environ.get("GUI_FRAME", "Tamberlyn")
# Every wait ends as soon as what it waits for is there; its time-out only
# ends a hang. The time-outs below are what a step may need on a machine at
# rest, and each is given SLACK times over: a machine busy with other work
# (a shared CI runner, two cores) runs the program and the accessibility
# bus five to nine times slower, and a failed step must mean a fault, never
# a busy machine.
SLACK = 5
TIMEOUT = 60.0


def deadline_after(seconds):
    """The end of a wait of `seconds` at rest, with its slack."""
    return time.monotonic() + seconds * SLACK


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def refresh():
    """Forgets what the accessibility library keeps of the program, so that
    what is read next is the program's state now, as a step started afresh
    reads it."""
    try:
        pyatspi.Registry.getDesktop(0).clear_cache()
    except Exception:  # a program that went away keeps nothing anyway
        pass


def wait_for(what, probe, timeout=TIMEOUT):
    """Calls probe() until it returns something true; fails after timeout
    (with its slack)."""
    deadline = deadline_after(timeout)
    last_error = None
    while time.monotonic() < deadline:
        refresh()
        try:
            result = probe()
            if result:
                return result
        except Exception as error:  # the tree changes while we walk it
            last_error = error
        time.sleep(0.1)
    fail("timed out after %.0f s waiting for %s%s" % (timeout * SLACK, what,
                                                      " (%s)" % last_error if last_error else ""))


def wait_for_or_fail(probe, message, timeout=TIMEOUT):
    """wait_for() that fails with message() when the time is up."""
    deadline = deadline_after(timeout)
    while time.monotonic() < deadline:
        refresh()
        try:
            result = probe()
            if result:
                return result
        except Exception:  # the tree changes while we walk it
            pass
        time.sleep(0.1)
    fail(message())


def wait_until(probe, timeout=TIMEOUT):
    """Calls probe() until it returns something true or the time (with its
    slack) is up; says which, and leaves the judging to the caller."""
    deadline = deadline_after(timeout)
    while time.monotonic() < deadline:
        refresh()
        try:
            if probe():
                return True
        except Exception:  # the tree changes while we walk it
            pass
        time.sleep(0.1)
    return False


# The gate the e2e scenarios' reads of the archive pass (read_gate.c): while
# its file exists, the program reads only as often as it says, and waits
# there, saying so in the file's ".held" twin.
READ_GATE = os.environ.get("READ_GATE_FILE")
# Reads let through at a time: a few messages' worth.
READ_GATE_STEP = 25
# Looks at the window, while the program stands still at the gate, before
# more reads are let through: longer than the program's counts are held
# back (150 ms), so that every step's count is told.
LOOKS_PER_STEP = 3


def read_gate():
    """The gate's number, or None when it is open."""
    try:
        with open(READ_GATE) as f:
            return int(f.read().strip() or 0)
    except (TypeError, OSError, ValueError):
        return None


def held_at_gate(limit):
    try:
        with open(READ_GATE + ".held") as f:
            return int(f.read().strip()) >= limit
    except (TypeError, OSError, ValueError):
        return False


def look_through_gate(probe, message, timeout=TIMEOUT):
    """Calls probe() until it returns something true, as wait_for_or_fail()
    does; while the gate holds the program's reads, lets a few more through
    each time the program stands still there and probe() has looked a few
    times, so that the program moves on only as fast as it is seen."""
    deadline = deadline_after(timeout)
    while time.monotonic() < deadline:
        for _ in range(LOOKS_PER_STEP):
            refresh()
            try:
                result = probe()
                if result:
                    limit = read_gate()
                    if limit is not None:
                        print("(seen with %d reads let through the gate)" % limit)
                    return result
            except Exception:  # the tree changes while we walk it
                pass
            time.sleep(0.1)
        limit = read_gate()
        if limit is not None and held_at_gate(limit):
            with open(READ_GATE + ".new", "w") as f:
                f.write("%d\n" % (limit + READ_GATE_STEP))
            os.replace(READ_GATE + ".new", READ_GATE)
    fail(message())


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == APP:
            return child
    return None


def walk(acc):
    if acc is None:
        return
    yield acc
    for i in range(acc.childCount):
        yield from walk(acc.getChildAtIndex(i))


def walk_controls(acc):
    """walk() without the rows of tables and trees, which can be many."""
    if acc is None:
        return
    yield acc
    if acc.getRoleName() in ("table", "tree table", "tree"):
        return
    for i in range(acc.childCount):
        yield from walk_controls(acc.getChildAtIndex(i))


def find(root, role, name=None, pattern=None):
    for acc in walk(root):
        try:
            if acc.getRoleName() != role:
                continue
            if name is not None and acc.name != name:
                continue
            if pattern is not None and not re.search(pattern, acc.name or ""):
                continue
            return acc
        except Exception:
            continue
    return None


def main_frame():
    a = app()
    return find(a, "frame", FRAME) if a else None


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def folder_labels():
    """The folder tree's row labels, in order."""
    frame = main_frame()
    tree = find(frame, "tree table", "Folders")
    if tree is None:
        return None
    return [acc.name for acc in label_cells(tree)]


def is_check_cell(acc):
    """A check box cell: the one with a toggle action."""
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return False
    return any(action.getName(i) == "toggle" for i in range(action.nActions))


def label_cells(tree, pattern=None):
    """The tree's label cells (its check cells bear the same names, and so
    do the text parts of a label cell, which are not counted again)."""
    cells = [tree.getChildAtIndex(i) for i in range(tree.childCount)]
    return [acc for acc in cells if acc is not None and acc.getRoleName() == "table cell" and acc.name
            and not is_check_cell(acc) and (pattern is None or re.search(pattern, acc.name))]


def check_cell(tree, label):
    return next((acc for acc in walk(tree)
                 if acc.getRoleName() == "table cell" and acc.name == label and is_check_cell(acc)), None)


def export_count(prefix):
    label = find(main_frame(), "label", pattern="^" + re.escape(prefix))
    return label.name if label else None


def click(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate"):
            action.doAction(i)
            return
    action.doAction(0)


def click_pointer(acc):
    """A real click of the pointer at the middle of the control."""
    x, y, w, h = extents(acc)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)


def extents(acc):
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def step_wait_window():
    wait_for("the main window", main_frame)
    print("window shown")


def step_tree(expected_total, count_prefix):
    """Waits until every folder shows its count and the export count is the
    sum of them (all folders checked). An expected total of "any" takes
    whatever the labels add up to."""
    labelled = re.compile(r"^.* \((\d+)\)$")

    seen = {}

    def counted():
        labels = folder_labels()
        seen["labels"] = labels
        if not labels or not all(labelled.match(l) for l in labels):
            return None
        total = sum(int(labelled.match(l).group(1)) for l in labels)
        return (labels, total) if expected_total == "any" or total == int(expected_total) else None

    labels, total = wait_for("folder labels adding up to %s (last seen: %s)" % (expected_total, seen.get("labels")),
                             counted) if False else wait_for_labels(expected_total, counted, seen)
    text = wait_for("the export count", lambda: export_count(count_prefix))
    if not text.endswith(str(total)) and (" %d " % total) not in text:
        fail("export count %r does not show %d" % (text, total))
    print("tree: %d folders, %d messages: %s" % (len(labels), total, ", ".join(labels[:6])))


def wait_for_labels(expected_total, counted, seen):
    deadline = deadline_after(TIMEOUT)
    while time.monotonic() < deadline:
        refresh()
        try:
            result = counted()
            if result:
                return result
        except Exception:
            pass
        time.sleep(0.1)
    fail("timed out waiting for folder labels adding up to %s; last seen: %s" % (expected_total, seen.get("labels")))


def step_labels(*expected):
    labels = wait_for("the folder labels", lambda: folder_labels() or None)
    for label in expected:
        if label not in labels:
            fail("no folder labelled %r in %r" % (label, labels))
    print("labels present: " + ", ".join(expected))


def step_point_at_window():
    """Puts the pointer over the window (without a window manager the window
    under the pointer gets the keys) and gives the tree the focus."""
    frame = wait_for("the main window", main_frame)
    tree = find(frame, "tree table", "Folders")
    x, y, w, h = extents(tree)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)
    tree.queryComponent().grabFocus()
    print("pointer at the folder tree")


def step_still_open():
    frame = wait_for("the main window", main_frame)
    if not showing(frame):
        fail("the main window is no longer shown")
    print("window still open")


def step_switch_language(language, start_caption, options_caption="Options"):
    """Chooses LANGUAGE in the options dialog, which the button OPTIONS_CAPTION
    (the window's present language) opens, and waits for the Start button's
    caption in the new language."""
    frame = wait_for("the main window", main_frame)
    options = wait_for("the %s button" % options_caption, lambda: find(frame, "push button", options_caption))
    click_pointer(options)
    def options_dialog():
        a = app()
        for i in range(a.childCount):
            top = a.getChildAtIndex(i)
            if (top is not None and top.getRoleName() in ("dialog", "frame") and top.name != FRAME
                    and find(top, "combo box", "Language") is not None):
                return top
        return None

    dialog = wait_for("the options dialog", options_dialog)
    if dialog.getRoleName() != "dialog":
        fail("the options dialog reads as a %s" % dialog.getRoleName())
    combo = find(dialog, "combo box", "Language")
    menu = find(combo, "menu")
    names = [menu.getChildAtIndex(i).name for i in range(menu.childCount)] if menu else []
    if language not in names:
        fail("language %r not offered: %r" % (language, names))
    print("languages offered: %s" % ", ".join(names))
    combo.querySelection().selectChild(names.index(language))
    click_pointer(find(dialog, "push button", "OK"))
    wait_for("the Start button captioned %r" % start_caption,
             lambda: find(main_frame(), "push button", start_caption))
    print("language switched to %s" % language)


def step_no_other_window():
    """Nothing but the main window is on screen: no box of the program's or
    the toolkit's own."""
    wait_for("the main window", main_frame)
    a = app()
    others = []
    for i in range(a.childCount if a is not None else 0):
        top = a.getChildAtIndex(i)
        if top is not None and top.name != FRAME and showing(top):
            others.append("%s %r" % (top.getRoleName(), top.name))
    if others:
        fail("other windows on screen: " + ", ".join(others))
    print("only the main window is on screen")


def step_menu(menu_name, item_name):
    frame = wait_for("the main window", main_frame)
    menu = wait_for("the menu %r" % menu_name, lambda: find(frame, "menu", menu_name))
    item = wait_for("the menu item %r" % item_name, lambda: find(menu, "menu item", item_name))
    click(item)
    print("chose %s > %s" % (menu_name, item_name))


def step_on_screen(width, height, *names):
    """The window and the named buttons lie wholly on a screen of that size."""
    width, height = int(width), int(height)
    frame = wait_for("the main window", main_frame)
    checks = [("window", frame)]
    for name in names:
        checks.append((name, wait_for("the button %r" % name, lambda n=name: find(frame, "push button", n))))
    for label, acc in checks:
        x, y, w, h = extents(acc)
        if x < 0 or y < 0 or x + w > width or y + h > height or w <= 0 or h <= 0:
            fail("%s at %d,%d size %dx%d is not on a %dx%d screen" % (label, x, y, w, h, width, height))
        print("%s on screen at %d,%d size %dx%d" % (label, x, y, w, h))


def step_button_shown(name):
    """Waits until the main window shows the button `name`."""
    frame = wait_for("the main window", main_frame)
    wait_for("the button %r shown" % name,
             lambda: (lambda b: b is not None and showing(b))(find(frame, "push button", name)))
    print("button %s shown" % name)


def step_responsive(seconds, dialog_title):
    """For `seconds` the window answers every question at once (its loop
    runs, so its timers fire and it repaints), and the dialog `dialog_title`
    is not there yet."""
    deadline = time.monotonic() + float(seconds)
    frame = wait_for("the main window", main_frame)
    answers = 0
    while time.monotonic() < deadline:
        refresh()  # each answer comes from the program, not from what was kept of it
        started = time.monotonic()
        frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        find(frame, "push button", "Start")
        took = time.monotonic() - started
        # The reply is held until the test lets it go, so a window that
        # waited for it would not answer at all; the bound only has to
        # stand a busy machine's slow accessibility bus.
        if took > 3.0 * SLACK:
            fail("the window took %.1f s to answer" % took)
        if dialog_top(dialog_title) is not None:
            fail("the dialog %r came too early" % dialog_title)
        answers += 1
        time.sleep(0.2)
    print("the window answered %d times in %s s" % (answers, seconds))


def dialog_top(title):
    """The shown dialog titled `title`: a top-level window of that name (GTK
    gives resizable ones the role frame) that is not the main window."""
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        top = a.getChildAtIndex(i)
        if top is None or top.name != title or top.getRoleName() not in ("dialog", "frame"):
            continue
        if not showing(top):
            continue
        if top.getRoleName() == "frame" and find(top, "tree table", "Folders") is not None:
            continue  # the main window
        return top
    return None


def step_dialog(title, *expected):
    """Waits for the dialog `title` and checks that each expected text is
    shown by one of its labels or buttons."""
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title), timeout=90)
    seen = {}

    def complete():
        # The dialog fills its texts in a moment after it shows.
        # A server's text is shown isolated (U+2068 ... U+2069), invisibly.
        texts = [re.sub("[\u2068\u2069]", "", a.name) for a in walk(dialog)
                 if a.name and a.getRoleName() in ("label", "push button", "check box")]
        seen["texts"] = texts
        return texts if all(any(text in t for t in texts) for text in expected) else None

    texts = wait_for_or_fail(complete, lambda: "%r are not all shown in %r: %r" % (expected, title, seen.get("texts")),
                             timeout=30)
    print("dialog %s: %s" % (title, " | ".join(texts)))


def step_dialog_type(title, text):
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title))
    entry = wait_for("a text field", lambda: find(dialog, "text"))
    entry.queryEditableText().setTextContents(text)
    print("typed %r" % text)


def step_dialog_press(title, button):
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title))
    click(wait_for("its %s button" % button, lambda: find(dialog, "push button", button)))
    wait_for("the dialog %r to close" % title, lambda: dialog_top(title) is None)
    print("pressed %s in %s" % (button, title))


def step_dialog_click(title, control, dx, dy):
    """A pointer click `dx`, `dy` pixels into the control named `control`."""
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title))
    target = wait_for("the control %r" % control, lambda: next(
        (a for a in walk(dialog) if a.name == control), None))
    x, y, w, h = extents(target)
    subprocess.run(["xdotool", "mousemove", str(x + int(dx)), str(y + int(dy)), "click", "1"], check=True)
    time.sleep(1.0)
    print("clicked into %s at %s,%s" % (control, dx, dy))


def step_dialog_close(title):
    """Closes the dialog with Escape, as a user does."""
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title))
    x, y, w, h = extents(dialog)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 5)], check=True)
    dialog.queryComponent().grabFocus()
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the dialog %r to close" % title, lambda: dialog_top(title) is None)
    print("closed %s" % title)


def step_dialog_button_hidden(title, button):
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title))
    target = find(dialog, "push button", button)
    if target is not None and showing(target):
        fail("%r shows %r" % (title, button))
    print("%s shows no %s" % (title, button))


def step_dialog_check(title, box):
    dialog = wait_for("the dialog %r" % title, lambda: dialog_top(title))
    check = wait_for("the box %r" % box, lambda: find(dialog, "check box", box))
    click(check)
    wait_for("the box %r to be set" % box, lambda: check.getState().contains(pyatspi.STATE_CHECKED))
    print("set %s" % box)


def message_table():
    frame = main_frame()
    return find(frame, "tree table", "Messages") or find(frame, "table", "Messages")


def message_rows():
    """The first-column texts of the message list's rows."""
    table = message_table()
    if table is None:
        return None
    t = table.queryTable()
    rows = []
    for r in range(t.nRows):
        cell = t.getAccessibleAt(r, 0)
        rows.append(cell.name if cell is not None else "")
    return rows


def step_rows(expected, pattern=None):
    """Waits until the message list holds `expected` rows ("any": at least
    one), each first cell matching `pattern` when given."""
    seen = {}

    def probe():
        rows = message_rows()
        seen["rows"] = rows
        if rows is None:
            return None
        if expected == "any" and not rows:
            return None
        if expected != "any" and len(rows) != int(expected):
            return None
        if pattern is not None and not all(re.search(pattern, r) for r in rows):
            return None
        return (rows,)  # true also for an empty list

    (rows,) = wait_for("%s message rows (last seen: %s)" % (expected, (seen.get("rows") or [])[:8]), probe)
    print("message list: %d rows: %s" % (len(rows), " | ".join(rows[:5])))


def step_subjects(*expected):
    """Waits until the message list shows exactly these subjects, in order."""
    seen = {}

    def probe():
        rows = message_rows()
        seen["rows"] = rows
        return rows == list(expected)

    wait_for("the subjects %r (last seen: %s)" % (list(expected), seen.get("rows")), probe)
    print("subjects as expected: %d rows" % len(expected))


def step_select_folder(label):
    """Clicks the folder's row in the tree, as a user does."""
    frame = wait_for("the main window", main_frame)
    tree = wait_for("the folder tree", lambda: find(frame, "tree table", "Folders"))
    cell = wait_for("the folder %r" % label, lambda: next(iter(label_cells(tree, "^" + re.escape(label) + "$")), None))
    click_pointer(cell)
    print("selected folder %s" % label)


def step_filter(text):
    frame = wait_for("the main window", main_frame)
    entry = wait_for("the search text", lambda: find(frame, "text", "Search"))
    editable = entry.queryEditableText()
    editable.setTextContents(text)
    click_pointer(find(frame, "push button", "Search"))
    print("searched for %r" % text)


def top_level(name, roles=("dialog", "frame", "file chooser")):
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        top = a.getChildAtIndex(i)
        if top is not None and top.getRoleName() in roles and (name is None or top.name == name):
            return top
    return None


def step_add_file(path):
    """Opens the archive through the Add button's file dialog, typing its
    path as a user does."""
    frame = wait_for("the main window", main_frame)
    click_pointer(wait_for("the Add button", lambda: find(frame, "push button", "Open PST...")))
    chooser = wait_for("the file dialog", lambda: top_level(None, ("file chooser",)))
    if chooser.name != "Open PST":
        fail("the file dialog is titled %r" % chooser.name)
    time.sleep(0.5)
    # Without a window manager the window under the pointer gets the keys.
    x, y, w, h = extents(chooser)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)
    subprocess.run(["xdotool", "key", "ctrl+l"], check=True)
    time.sleep(0.3)
    # The location entry completes while keys arrive; its text is set whole,
    # as pasting would.
    entry = wait_for("the location entry", lambda: find(chooser, "text"))
    entry.queryEditableText().setTextContents(path)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the file dialog to close", lambda: top_level(None, ("file chooser",)) is None)
    print("chose %s in the file dialog" % path)


def wait_dialog():
    top = top_level("Wait", ("dialog", "frame"))
    return top


def step_wait_dialog(state):
    if state == "shown":
        wait_for("the Wait dialog", lambda: wait_dialog() is not None and showing(wait_dialog()))
    else:
        wait_for("the Wait dialog to go", lambda: wait_dialog() is None or not showing(wait_dialog()))
    print("Wait dialog %s" % state)


def step_cancel_wait():
    dialog = wait_for("the Wait dialog", lambda: wait_dialog() if wait_dialog() is not None and showing(wait_dialog()) else None)
    click(wait_for("its Cancel button", lambda: find(dialog, "push button", "Cancel")))
    print("pressed Cancel")


def step_rows_settle(most):
    """After a Cancel the list stops growing, short of `most` rows. (Rows
    already on their way may still come on a busy machine: the list must
    come to rest, and short of `most`.)"""
    seen = {}

    def at_rest():
        before = len(message_rows() or [])
        time.sleep(1.5)
        refresh()
        after = len(message_rows() or [])
        seen["rows"] = (before, after)
        return before == after

    wait_for_or_fail(at_rest, lambda: "the list still grows after Cancel: %d -> %d" % seen.get("rows", (0, 0)))
    after = seen["rows"][1]
    if after >= int(most):
        fail("the scan was not stopped: %d rows" % after)
    print("the list stopped at %d rows" % after)


def step_set_destination(path):
    frame = wait_for("the main window", main_frame)
    combo = wait_for("the destination", lambda: find(frame, "combo box", "Destination Folder"))
    entry = find(combo, "text") or combo
    entry.queryEditableText().setTextContents(path)
    print("destination %s" % path)


def step_press(name):
    frame = wait_for("the main window", main_frame)
    click_pointer(wait_for("the %s button" % name, lambda: find(frame, "push button", name)))
    print("pressed %s" % name)


def result_box():
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        top = a.getChildAtIndex(i)
        if top is not None and top.getRoleName() in ("alert", "dialog") and showing(top):
            return top
    return None


def step_result_box(*expected):
    """Waits for the run's message box, checks that one of the expected
    texts begins it and closes it with OK; a first argument shot=PATH takes
    a screenshot of it before."""
    shot = None
    if expected and expected[0].startswith("shot="):
        shot, expected = expected[0][len("shot="):], expected[1:]
    box = wait_for("the result box", result_box, timeout=120)
    texts = [acc.name for acc in walk(box) if acc.getRoleName() == "label" and acc.name]
    if shot:
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", shot], check=True)
        print("screenshot %s" % shot)
    if not any(t.startswith(e) for t in texts for e in expected):
        fail("unexpected result box: %r" % texts)
    print("result box: %s" % " | ".join(texts))
    click(wait_for("its OK button", lambda: find(box, "push button", "OK") or find(box, "push button", "_OK")))
    wait_for("the result box to close", lambda: result_box() is None)


# --- The picture views (dialogs over a picture, pages as tabs).


def shown_dialog(title):
    top = top_level(title, ("dialog", "frame"))
    return top if top is not None and showing(top) else None


def step_open_dialog(button, title):
    frame = wait_for("the main window", main_frame)
    click_pointer(wait_for("the %s button" % button, lambda: find(frame, "push button", button)))
    dialog = wait_for("the %s dialog" % title, lambda: shown_dialog(title))
    # Without a window manager the window under the pointer gets the keys.
    x, y, w, h = extents(dialog)
    subprocess.run(["xdotool", "mousemove", str(x + 4), str(y + 4)], check=True)
    time.sleep(0.5)
    print("opened %s" % title)


def step_dialog_button(title, button):
    dialog = wait_for("the %s dialog" % title, lambda: shown_dialog(title))
    click_pointer(wait_for("its %s button" % button, lambda: find(dialog, "push button", button)))
    wait_for("the %s dialog to close" % title, lambda: shown_dialog(title) is None)
    print("pressed %s in %s" % (button, title))


def step_dialog_key(title, key):
    """A key pressed with the pointer over the dialog; it must close it."""
    dialog = wait_for("the %s dialog" % title, lambda: shown_dialog(title))
    x, y, w, h = extents(dialog)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 4)], check=True)
    subprocess.run(["xdotool", "key", key], check=True)
    wait_for("the %s dialog to close" % title, lambda: shown_dialog(title) is None)
    print("%s closed %s" % (key, title))


def step_click_dialog(title):
    dialog = wait_for("the %s dialog" % title, lambda: shown_dialog(title))
    click_pointer(dialog)
    wait_for("the %s dialog to close" % title, lambda: shown_dialog(title) is None)
    print("clicked %s away" % title)


def step_select_tab(title, name):
    """Selects the page tab `name` in the window titled `title`."""
    root = wait_for(title, lambda: shown_dialog(title) or (main_frame() if title == FRAME else None))
    tab = wait_for("the %s tab" % name, lambda: find(root, "page tab", name))
    click_pointer(tab)
    wait_for("the %s tab selected" % name, lambda: tab.getState().contains(pyatspi.STATE_SELECTED))
    time.sleep(0.3)
    print("tab %s" % name)


def step_type_text(title, field, text):
    """Types into the named text field as a user does, key by key."""
    dialog = wait_for("the %s dialog" % title, lambda: shown_dialog(title))
    entry = wait_for("the %s field" % field, lambda: find(dialog, "text", field))
    click_pointer(entry)
    time.sleep(0.3)
    subprocess.run(["xdotool", "type", "--delay", "60", text], check=True)
    time.sleep(0.5)
    print("typed %r into %s" % (text, field))


def step_region_digest(title, name):
    """A digest of the pixels the named control shows on screen."""
    root = wait_for(title, lambda: shown_dialog(title) or (main_frame() if title == FRAME else None))
    control = wait_for("the %s control" % name,
                       lambda: next((a for a in walk(root) if a.name == name and showing(a)), None))
    x, y, w, h = extents(control)
    png = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "rgb:-"],
                         check=True, capture_output=True).stdout
    print(hashlib.sha256(png).hexdigest())


def file_exist_dialog():
    a = app()
    for i in range(a.childCount if a is not None else 0):
        top = a.getChildAtIndex(i)
        if top is not None and top.name == "File Exists" and showing(top):
            return top
    return None


def top_levels():
    a = app()
    tops = [a.getChildAtIndex(i) for i in range(a.childCount if a is not None else 0)]
    return ", ".join("%s %r%s" % (t.getRoleName(), t.name, "" if showing(t) else " (hidden)") for t in tops if t)


def step_file_exists(path, button, shot=None):
    """Waits for the file-exists dialog, checks that it names `path` and
    offers the six answers, and presses `button`."""
    deadline = deadline_after(TIMEOUT)
    dialog = None
    while dialog is None and time.monotonic() < deadline:
        refresh()
        dialog = file_exist_dialog()
        time.sleep(0.1)
    if dialog is None:
        fail("no file-exists dialog; the program shows: %s" % top_levels())
    if dialog.getRoleName() != "dialog":
        fail("the file-exists dialog reads as a %s" % dialog.getRoleName())
    labels = [acc.name for acc in walk(dialog) if acc.getRoleName() == "label"]
    if path not in labels:
        fail("the file-exists dialog does not name %s: %r" % (path, labels))
    buttons = sorted(acc.name for acc in walk(dialog) if acc.getRoleName() == "push button")
    wanted = sorted(["Overwrite", "Overwrite All", "Rename", "Rename All", "Skip", "Skip All"])
    if buttons != wanted:
        fail("the file-exists dialog offers %r" % buttons)
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=True)
        print("screenshot %s" % shot)
    click(find(dialog, "push button", button))

    def closed():
        # The next file's dialog may follow at once.
        d = file_exist_dialog()
        return d is None or path not in [a.name for a in walk(d) if a.getRoleName() == "label"]

    wait_for("the file-exists dialog to close", closed)
    print("file exists: %s, pressed %s" % (path, button))


def preview_texts():
    """The texts of the message preview's page, as the browser exposes it."""
    a = app()
    docs = [acc for acc in walk(a) if acc.getRoleName() in ("document web", "document frame")]
    texts = []
    for doc in docs:
        for acc in walk(doc):
            if acc.name:
                texts.append(acc.name)
            try:
                t = acc.queryText()
                texts.append(t.getText(0, t.characterCount))
            except Exception:
                pass
    return texts


def on_screen(acc, within=None):
    """Wholly on screen, and wholly inside `within` when given."""
    x, y, w, h = extents(acc)
    if not (showing(acc) and x >= 0 and y >= 0 and w > 0 and h > 0):
        return False
    if within is None:
        return True
    wx, wy, ww, wh = extents(within)
    return y >= wy and y + h <= wy + wh


def scroll_into_view(table, cell, subject):
    """A row below the list's end is brought up with the Down key, from the
    first row on screen, as a user scrolls with the keyboard."""
    if on_screen(cell, table):
        return
    first = next((a for a in walk(table) if a.getRoleName() == "table cell" and on_screen(a, table)), None)
    if first is None:
        fail("no row of the message list is on screen")
    click_pointer(first)
    for _ in range(200):
        refresh()
        now = find(table, "table cell", subject)
        if now is not None and on_screen(now, table):
            return
        subprocess.run(["xdotool", "key", "Down"], check=True)
        time.sleep(0.05)
    fail("the row %r never came on screen" % subject)


def step_preview(subject, expected, forbidden=None):
    """Clicks the message row with `subject` and waits until the preview's
    page shows `expected`; `forbidden` must then not appear."""
    table = wait_for("the message list", message_table)
    cell = wait_for("the row %r" % subject, lambda: find(table, "table cell", subject))
    scroll_into_view(table, cell, subject)
    click_pointer(find(table, "table cell", subject))
    seen = {}

    def probe():
        texts = preview_texts()
        seen["texts"] = texts
        return any(expected in t for t in texts)

    wait_for("the preview to show %r (last seen: %r)" % (expected, (seen.get("texts") or [])[:6]), probe)
    if forbidden:
        time.sleep(1)
        refresh()
        if any(forbidden in t for t in preview_texts()):
            fail("the preview shows %r" % forbidden)
    print("preview of %s shows %r%s" % (subject, expected, ", not %r" % forbidden if forbidden else ""))


def step_preview_whole(xwin):
    """A window over part of the blank message preview comes and goes; the
    preview must then show its page over all of its place again (white),
    with no patch left in the window's background colour."""
    frame = wait_for("the main window", main_frame)
    view = wait_for("the message preview", lambda: next(
        (a for a in walk_controls(frame) if a.name == "Message preview" and showing(a)), None))
    x, y, w, h = extents(view)
    if w < 50 or h < 50:
        fail("the message preview is %dx%d" % (w, h))
    # Over its right half and beyond its top, as a message box centred on
    # the window lies over it.
    subprocess.run([xwin, "cover", str(x + w // 2), str(y - 20), str(w), str(h // 2), "1000"], check=True)
    deadline = deadline_after(10)
    while True:
        png = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "png:-"],
                             check=True, capture_output=True).stdout
        # Every pixel that is not white turned black: the count of them.
        stray = subprocess.run(["convert", "png:-", "-fill", "black", "+opaque", "white", "-format",
                                "%[fx:round((1-mean)*w*h)]", "info:"], input=png, check=True,
                               capture_output=True).stdout.decode().strip()
        if stray == "0":
            break
        if time.monotonic() > deadline:
            fail("%s pixels of the preview at %d,%d %dx%d are not white after a window over it went"
                 % (stray, x, y, w, h))
        time.sleep(0.2)
    print("the preview at %d,%d %dx%d is whole after a window over it went" % (x, y, w, h))


def step_check(name, state):
    """Sets the check box `name` to `state` (on or off)."""
    frame = wait_for("the main window", main_frame)
    box = wait_for("the check box %r" % name, lambda: find(frame, "check box", name))
    want = state == "on"
    if box.getState().contains(pyatspi.STATE_CHECKED) != want:
        click(box)
    wait_for("%r to be %s" % (name, state), lambda: box.getState().contains(pyatspi.STATE_CHECKED) == want)
    print("%s: %s" % (name, state))


def step_choose(combo_name, item):
    """Picks `item` in the combo box `combo_name` (through its selection, as
    assistive tools do; its drop-down list is not opened)."""
    frame = wait_for("the main window", main_frame)
    combo = wait_for("the combo box %r" % combo_name, lambda: find(frame, "combo box", combo_name))
    items = [a.name for a in walk(combo) if a.getRoleName() == "menu item"]
    if item not in items:
        fail("%r offers %r" % (combo_name, items))
    selection = combo.querySelection()
    selection.selectChild(items.index(item))
    wait_for("%r to be chosen" % item, lambda: selection.isChildSelected(items.index(item)), timeout=10)
    print("%s: %s" % (combo_name, item))


def step_running(shot=None):
    """Waits until Start has become Stop, checks that the controls a run
    locks are disabled and takes the screenshot."""
    frame = wait_for("the main window", main_frame)
    wait_for("the Stop button",
             lambda: any(a.getRoleName() == "push button" and a.name == "Stop" for a in walk_controls(frame)),
             timeout=30)
    # (The folder tree's own state is not refreshed in the accessibility
    # tree when its container is disabled; the screenshot shows it.)
    for role, name in (("combo box", "Keep as original:"), ("check box", "Subject"),
                       ("push button", "Open PST..."), ("push button", "Options"),
                       ("push button", "Browse...")):
        def disabled():
            controls = list(walk_controls(frame))
            shown = [a for a in controls if a.getRoleName() == role and a.name == name and showing(a)]
            if any(a.getRoleName() == "push button" and a.name == "Start" for a in controls):
                fail("the run ended before %s %r was seen disabled" % (role, name))
            return shown and not any(a.getState().contains(pyatspi.STATE_SENSITIVE) for a in shown)

        # The state reaches the accessibility tree a moment after the caption.
        wait_for("%s %r to be disabled during the run" % (role, name), disabled, timeout=10)
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=True)
        print("screenshot %s" % shot)
    print("running: Stop shown, the options group, Open PST, Options and Browse disabled")


def step_select_folder_like(pattern):
    """Clicks the first folder whose label matches `pattern`."""
    frame = wait_for("the main window", main_frame)
    tree = wait_for("the folder tree", lambda: find(frame, "tree table", "Folders"))
    cell = wait_for("a folder like %r" % pattern, lambda: next(iter(label_cells(tree, pattern)), None))
    click_pointer(cell)
    print("selected folder %s" % cell.name)


def step_question(expected, button):
    """Waits for a question box whose text begins with `expected` and
    answers it with `button`."""
    box = wait_for("the question box", result_box, timeout=60)
    texts = [acc.name for acc in walk(box) if acc.getRoleName() == "label" and acc.name]
    if not any(t.startswith(expected) for t in texts):
        fail("unexpected question box: %r" % texts)
    print("question: %s" % " | ".join(texts))
    click(wait_for("its %s button" % button,
                   lambda: find(box, "push button", button) or find(box, "push button", pattern="^_?" + re.escape(
                       button.replace("_", "")) + "$")))

    def closed():
        # Another box (the run's result) may come up right after.
        now = result_box()
        return now is None or not any(acc.getRoleName() == "label" and acc.name == texts[0] for acc in walk(now))

    wait_for("the question box to close", closed)
    print("answered %s" % button)


def run_progress():
    frame = main_frame()
    if frame is None:
        return None
    bars = [a for a in walk_controls(frame) if a.getRoleName() == "progress bar" and showing(a)]
    return bars[0] if bars else None


def step_progress_rising(shot=None):
    """While a run works: its progress bar is shown and its value rises, and
    the status text names the stage; fails when the run ends first."""
    bar = wait_for("the run's progress bar", run_progress, timeout=30)
    seen = []

    def risen():
        frame = main_frame()
        if any(a.getRoleName() == "push button" and a.name == "Start" for a in walk_controls(frame)):
            fail("the run ended before its progress rose (values %r)" % seen)
        current = run_progress()
        if current is None:
            fail("the progress bar was hidden during the run (values %r)" % seen)
        value = current.queryValue().currentValue
        if not seen or seen[-1] != value:
            seen.append(value)
        return len(seen) >= 2 and seen[-1] > seen[0] and seen[-1] > 0

    look_through_gate(risen, lambda: "timed out after %.0f s waiting for the progress to rise (values %r)" % (
        60 * SLACK, seen), timeout=60)
    frame = main_frame()
    stages = [a.name for a in walk_controls(frame) if a.getRoleName() == "label" and
              re.search(r"(Scanning|Writing).*\.\.\.", a.name or "")]
    if not stages:
        fail("no stage text while the run works")
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=True)
        print("screenshot %s" % shot)
    print("progress rising: %s; %s" % (", ".join("%g" % v for v in seen), stages[0]))


def step_stage_progress(stage_text, shot=None):
    """While a run works: the status names the stage `stage_text` with a
    count ("N of M messages", N above 0) and the progress bar shows a value
    inside that stage's share; fails when the run ends first."""
    seen = {}

    def counting():
        frame = main_frame()
        controls = list(walk_controls(frame))
        if any(a.getRoleName() == "push button" and a.name == "Start" for a in controls):
            fail("the run ended before %r showed a count (last seen: %r)" % (stage_text, seen.get("status")))
        labels = [a.name for a in controls if a.getRoleName() == "label" and (a.name or "").startswith(stage_text)]
        bar = run_progress()
        seen["status"] = labels
        if not labels or bar is None:
            return None
        match = re.search(r" (\d+) of (\d+) messages$", labels[0])
        value = bar.queryValue().currentValue
        seen["value"] = value
        if not match or int(match.group(1)) == 0 or value <= 0:
            return None
        return labels[0], value

    status, value = look_through_gate(counting, lambda: "no count of the stage %r (last seen: %r, bar at %r)" % (
        stage_text, seen.get("status"), seen.get("value")), timeout=90)
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=True)
        print("screenshot %s" % shot)
    print("stage with a count: %s (bar at %g)" % (status, value))


def step_list_notice(expected):
    """Waits until the main window shows a label beginning with `expected`
    over the message list, lying within the list; "none": until no label
    beginning with "Only e-mails" is shown."""
    frame = wait_for("the main window", main_frame)

    def notices():
        return [a for a in walk_controls(frame) if a.getRoleName() == "label" and showing(a) and
                (a.name or "").startswith("Only e-mails" if expected == "none" else expected)]

    if expected == "none":
        wait_for("the list's notice to go", lambda: not notices())
        print("no notice over the list")
        return
    label = wait_for("the notice %r over the list" % expected, lambda: next(iter(notices()), None))
    table = wait_for("the message list", message_table)
    lx, ly, lw, lh = extents(label)
    tx, ty, tw, th = extents(table)
    if lx < tx or ly < ty or lx + lw > tx + tw or ly + lh > ty + th:
        fail("the notice at %d,%d size %dx%d lies outside the list at %d,%d size %dx%d" % (
            lx, ly, lw, lh, tx, ty, tw, th))
    print("notice over the list: %s" % label.name.replace("\n", " "))


def step_preview_blank():
    """Waits until the preview shows no page text: nothing is selected."""
    seen = {}

    def probe():
        texts = [t for t in preview_texts() if t.strip()]
        seen["texts"] = texts
        return not texts

    wait_for("the preview to be cleared (last seen: %r)" % (seen.get("texts") or [])[:6], probe, timeout=20)
    print("preview cleared")


def step_toggle_folder(label, how):
    """Toggles the folder's check box by keyboard (Space or Return on the
    focused tree, how = "space" / "Return") or through the accessibility
    toggle action of its check cell (how = "action"); checks that the box,
    named after its folder, changed and the export count with it."""
    frame = wait_for("the main window", main_frame)
    tree = wait_for("the folder tree", lambda: find(frame, "tree table", "Folders"))
    cell = wait_for("the check cell named %r" % label, lambda: check_cell(tree, label))
    before = cell.getState().contains(pyatspi.STATE_CHECKED)
    count_before = export_count("Will be exported:")
    if how == "action":
        action = cell.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        index = names.index("toggle") if "toggle" in names else 0
        action.doAction(index)
    else:
        # The folder's row is made the current one by a click on its label;
        # the key goes to the focused tree.
        click_pointer(next(iter(label_cells(tree, "^" + re.escape(label) + "$"))))
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", how], check=True)

    def toggled():
        now = check_cell(main_tree(), label)
        return now is not None and now.getState().contains(pyatspi.STATE_CHECKED) != before

    wait_for("the box of %r to change by %s" % (label, how), toggled, timeout=10)
    wait_for("the export count to change", lambda: export_count("Will be exported:") != count_before, timeout=10)
    print("%s toggled %r: %s -> %s (%s -> %s)" % (how, label, before, not before, count_before,
                                                 export_count("Will be exported:")))


def main_tree():
    return find(main_frame(), "tree table", "Folders")


def focused_name():
    frame = main_frame()
    for acc in walk(frame):
        if acc.getState().contains(pyatspi.STATE_FOCUSED) and acc.getRoleName() != "table cell":
            return "%s %s" % (acc.getRoleName(), acc.name)
    return None


def step_tab_order(*expected):
    """From the folder tree, Tab reaches the controls in `expected` order
    (each "role name", or "*" for a control whose focus is on a part of
    its own, such as a combo box's button), as they are read on screen."""
    frame = wait_for("the main window", main_frame)
    tree = wait_for("the folder tree", lambda: find(frame, "tree table", "Folders"))
    click_pointer(next(a for a in label_cells(tree) if on_screen(a, tree)))
    wait_for("the tree to have the focus", lambda: (focused_name() or "").startswith("tree table"), timeout=10)
    seen = []
    got = focused_name() or "*"
    for want in expected:
        before = got
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        # The focus is read once it has moved (a busy machine may take a
        # while), and where a named control is expected, once it is there;
        # a focus that went elsewhere is seen when the wait ends.
        if want != "*":
            moved = lambda: (focused_name() or "*") == want
        elif before != "*":
            moved = lambda: (focused_name() or "*") != before
        else:
            moved = None  # from one part to another: nothing to see
        if moved is None:
            time.sleep(0.4)
        else:
            wait_until(moved, timeout=10)
        refresh()
        got = focused_name() or "*"
        seen.append(got)
        if want != "*" and got != want:
            fail("Tab order: expected %r after %r, got %r" % (want, seen[:-1], got))
    print("Tab order: " + " > ".join(seen))


def step_named(role, *names):
    """The main window holds a control of `role` under each of `names` (as
    an assistive tool finds it, in the window's language)."""
    frame = wait_for("the main window", main_frame)
    for name in names:
        wait_for("the %s %r" % (role, name), lambda n=name: find(frame, role, n))
        print("%s %s found" % (role, name))


def step_columns_on_screen(*titles):
    """Every column of the message list, by its header's title, lies wholly
    inside the list: none is pushed out of sight."""
    table = wait_for("the message list", message_table)
    tx, ty, tw, th = extents(table)
    for title in titles:
        header = wait_for("the column %r" % title, lambda t=title: find(table, "table column header", t))
        x, y, w, h = extents(header)
        if w <= 0 or x < tx or x + w > tx + tw:
            fail("column %s at %d size %d is not inside the list at %d size %d" % (title, x, w, tx, tw))
        print("column %s inside the list at %d size %d" % (title, x, w))


def pointer_over_window():
    """Without a window manager the window under the pointer gets the keys."""
    frame = wait_for("the main window", main_frame)
    x, y, w, h = extents(frame)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 40)], check=True)
    time.sleep(0.3)


def step_key(combo):
    """Presses a key combination (xdotool's spelling) on the main window."""
    pointer_over_window()
    subprocess.run(["xdotool", "key", combo], check=True)
    print("pressed %s" % combo)


def key_bindings():
    """The Alt keys of the shown buttons and menus: {key: [names]}."""
    frame = wait_for("the main window", main_frame)
    keys = {}
    for acc in walk_controls(frame):
        try:
            if acc.getRoleName() not in ("push button", "menu") or not showing(acc):
                continue
            action = acc.queryAction()
        except NotImplementedError:
            continue
        for i in range(action.nActions):
            for binding in filter(None, action.getKeyBinding(i).split(";")):
                if binding.startswith("<Alt>"):
                    names = keys.setdefault(binding[len("<Alt>"):].lower(), [])
                    if acc.name not in names:
                        names.append(acc.name)
    return keys


def step_keys_distinct(*commands):
    """Every shown button and menu has an Alt key of its own, and each of
    `commands` has one."""
    keys = key_bindings()
    shared = {key: names for key, names in keys.items() if len(names) > 1}
    if shared:
        fail("controls share Alt keys: %r" % shared)
    owned = {names[0]: key for key, names in keys.items()}
    for command in commands:
        if command not in owned:
            fail("%r has no Alt key (keys: %r)" % (command, keys))
    print("Alt keys: " + ", ".join("%s=%s" % (name, key) for name, key in sorted(owned.items())))


def step_press_by_key(command):
    """Presses Alt and the key the control `command` shows for itself."""
    owned = {names[0]: key for key, names in key_bindings().items()}
    if command not in owned:
        fail("%r has no Alt key" % command)
    step_key("alt+" + owned[command])


def step_file_chooser_close(title):
    """Waits for the file chooser titled `title` and closes it with Escape."""
    chooser = wait_for("the file dialog %r" % title, lambda: top_level(title, ("file chooser", "dialog")))
    x, y, w, h = extents(chooser)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the file dialog to close", lambda: top_level(title, ("file chooser", "dialog")) is None)
    print("file dialog %s shown and closed" % title)


def step_ctrl_a_in_filter(text):
    """Ctrl+A in the search field selects its text only: the list keeps its
    selected rows and the preview keeps its page."""
    frame = wait_for("the main window", main_frame)
    table = wait_for("the message list", message_table)
    rows_before = sorted(table.queryTable().getSelectedRows())
    page_before = [t for t in preview_texts() if t.strip()]
    if not rows_before or not page_before:
        fail("select a message first (rows %r, preview %r)" % (rows_before, page_before[:3]))
    entry = wait_for("the search text", lambda: find(frame, "text", "Search"))
    entry.queryEditableText().setTextContents(text)
    click_pointer(entry)
    wait_until(lambda: entry.getState().contains(pyatspi.STATE_FOCUSED), timeout=10)
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)

    def selected():
        t = entry.queryText()
        return [t.getSelection(i) for i in range(t.getNSelections())]

    # The key has been handled once the field shows a selection, or the list
    # or the preview changed; a busy machine may take a while to get there.
    wait_until(lambda: selected() == [(0, len(text))] or sorted(table.queryTable().getSelectedRows()) != rows_before
               or [t for t in preview_texts() if t.strip()] != page_before, timeout=10)
    time.sleep(0.5)
    refresh()
    selections = selected()
    if selections != [(0, len(text))]:
        fail("Ctrl+A selected %r of %r in the search field" % (selections, text))
    rows_after = sorted(table.queryTable().getSelectedRows())
    if rows_after != rows_before:
        fail("Ctrl+A in the search field changed the list's selection: %r -> %r" % (rows_before, rows_after))
    page_after = [t for t in preview_texts() if t.strip()]
    if page_after != page_before:
        fail("Ctrl+A in the search field changed the preview: %r" % page_after[:3])
    print("Ctrl+A selected the field's %d characters; rows %r and the preview stay" % (len(text), rows_after))


def step_tab_stops_named(*expected):
    """Tab once round the window from the folder tree: every control the
    focus reaches has a name for assistive tools, and each of `expected`
    is among them (the preview included)."""
    frame = wait_for("the main window", main_frame)
    tree = wait_for("the folder tree", lambda: find(frame, "tree table", "Folders"))
    click_pointer(next(a for a in label_cells(tree) if on_screen(a, tree)))
    wait_for("the tree to have the focus", lambda: (focused_name() or "").startswith("tree table"), timeout=10)
    focused = []
    sound = []

    def in_window(acc):
        for _ in range(40):
            acc = acc.parent
            if acc is None:
                return False
            if acc.getRoleName() == "frame":
                return True
        return False

    def listener(event):
        if event.detail1:
            try:
                role = event.source.getRoleName()
                if role != "table cell":  # a row of a list or tree, beside the list itself
                    focused.append((role, event.source.name or ""))
                    # What a screen reader asks of it: that it says it has
                    # the focus and can take it, and that it lies in the
                    # window. (The preview's browser answers its states
                    # itself, and does not say it can take the focus.)
                    state = event.source.getState()
                    focusable = state.contains(pyatspi.STATE_FOCUSABLE) or role == "filler"
                    sound.append(state.contains(pyatspi.STATE_FOCUSED) and focusable and in_window(event.source))
            except Exception:
                focused.append(("?", ""))

    import threading

    stops = []
    unsound = []

    def press():
        time.sleep(0.3)
        for _ in range(60):
            del focused[:]
            del sound[:]
            subprocess.run(["xdotool", "key", "Tab"], check=True)
            # The stop is the last focus the Tab brought: its first event may
            # be slow to come on a busy machine, and its last is in once
            # none has followed for a while.
            deadline = deadline_after(10)
            while not focused and time.monotonic() < deadline:
                time.sleep(0.05)
            count = -1
            while count != len(focused):
                count = len(focused)
                time.sleep(0.4)
            stops.append(focused[-1] if focused else ("(nothing)", ""))
            unsound.extend([] if sound and sound[-1] else ["%s %s" % stops[-1]])
            if stops[-1] == ("tree table", "Folders"):
                break
        pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(listener, "object:state-changed:focused")
    threading.Thread(target=press).start()
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:focused")
    print("Tab stops: " + " > ".join("%s %s" % stop for stop in stops))
    if not stops or stops[-1] != ("tree table", "Folders"):
        fail("Tab did not come round to the folder tree")
    unnamed = [role for role, name in stops if not name]
    if unnamed:
        fail("Tab stops without a name: %r" % unnamed)
    if unsound:
        fail("Tab stops not focused and focusable in the window: %r" % unsound)
    names = [name for _, name in stops]
    for name in expected:
        if name not in names:
            fail("Tab never reaches %r" % name)


def step_tree_named():
    """The folder tree's column headers and every label cell have a name."""
    tree = wait_for("the folder tree", main_tree)
    headers = [a.name for a in walk(tree) if a.getRoleName() == "table column header"]
    if not headers or not all(headers):
        fail("the folder tree's column headers are %r" % headers)
    t = tree.queryTable()
    unnamed = []
    for row in range(t.nRows):
        for column in range(t.nColumns):
            cell = t.getAccessibleAt(row, column)
            if cell is not None and not cell.name:
                unnamed.append((row, column))
    if unnamed:
        fail("cells of the folder tree without a name: %r" % unnamed[:10])
    print("folder tree: headers %r, %d rows, every cell named" % (headers, t.nRows))


STEPS = {
    "key": step_key,
    "keys-distinct": step_keys_distinct,
    "press-by-key": step_press_by_key,
    "file-chooser-close": step_file_chooser_close,
    "ctrl-a-in-filter": step_ctrl_a_in_filter,
    "tab-stops-named": step_tab_stops_named,
    "tree-named": step_tree_named,
    "columns-on-screen": step_columns_on_screen,
    "named": step_named,
    "tab-order": step_tab_order,
    "preview-blank": step_preview_blank,
    "list-notice": step_list_notice,
    "toggle-folder": step_toggle_folder,
    "question": step_question,
    "progress-rising": step_progress_rising,
    "stage-progress": step_stage_progress,
    "open-dialog": step_open_dialog,
    "dialog-button": step_dialog_button,
    "dialog-key": step_dialog_key,
    "click-dialog": step_click_dialog,
    "select-tab": step_select_tab,
    "type-text": step_type_text,
    "region-digest": step_region_digest,
    "check": step_check,
    "choose": step_choose,
    "running": step_running,
    "select-folder-like": step_select_folder_like,
    "preview": step_preview,
    "preview-whole": step_preview_whole,
    "file-exists": step_file_exists,
    "set-destination": step_set_destination,
    "press": step_press,
    "result-box": step_result_box,
    "rows": step_rows,
    "subjects": step_subjects,
    "select-folder": step_select_folder,
    "filter": step_filter,
    "add-file": step_add_file,
    "wait-dialog": step_wait_dialog,
    "cancel-wait": step_cancel_wait,
    "rows-settle": step_rows_settle,
    "wait-window": step_wait_window,
    "tree": step_tree,
    "labels": step_labels,
    "point-at-window": step_point_at_window,
    "still-open": step_still_open,
    "switch-language": step_switch_language,
    "no-other-window": step_no_other_window,
    "menu": step_menu,
    "on-screen": step_on_screen,
    # The online services' dialogs.
    "button-shown": step_button_shown,
    "dialog-button-hidden": step_dialog_button_hidden,
    "dialog-check": step_dialog_check,
    "responsive": step_responsive,
    "dialog": step_dialog,
    "dialog-type": step_dialog_type,
    "dialog-press": step_dialog_press,
    "dialog-click": step_dialog_click,
    "dialog-close": step_dialog_close,
}

def run_step(steps, args):
    """Runs the step args[0] with the rest as its arguments: its exit code
    and what it printed (a failure's traceback included)."""
    out = io.StringIO()
    code = 0
    with contextlib.redirect_stdout(out):
        try:
            refresh()
            if not args or args[0] not in steps:
                fail("unknown step; steps: " + ", ".join(steps))
            steps[args[0]](*args[1:])
        except SystemExit as end:
            code = end.code if isinstance(end.code, int) else 1
        except Exception:  # as a step run on its own would end
            traceback.print_exc(file=out)
            code = 1
    return code, out.getvalue()


def serve(folder, steps):
    """Runs steps until the process is ended: each request is the step's
    arguments written to the pipe FOLDER/steps, each one ended by a NUL
    byte; the answer, on the pipe FOLDER/answers, is the exit code on a
    line of its own and then what the step printed."""
    while True:
        with open(os.path.join(folder, "steps"), "rb") as pipe:
            request = pipe.read()
        args = [arg.decode("utf-8", "surrogateescape") for arg in request.split(b"\0")[:-1]]
        code, text = run_step(steps, args)
        with open(os.path.join(folder, "answers"), "w", encoding="utf-8", errors="surrogateescape") as pipe:
            pipe.write("%d\n%s" % (code, text))


def main(steps):
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2], steps)
    if len(sys.argv) < 2 or sys.argv[1] not in steps:
        fail("unknown step; steps: " + ", ".join(steps))
    steps[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main(STEPS)
