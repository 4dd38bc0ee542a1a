#!/usr/bin/python3
"""Steps of the hostile-server window test that the shared driver
(atspi_driver.py) lacks; every other step is passed on to it.

Usage: hostile_driver.py STEP [ARGS...]; exit code 0 when the step passed;
       hostile_driver.py --serve FOLDER as atspi_driver.py.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_driver as d  # noqa: E402


def named(root, name):
    return next((a for a in d.walk(root) if a.name == name), None)


def step_dialog_text(title, name, *expected):
    """The text field `name` of the dialog shows each expected text."""
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    field = d.wait_for("the field %r" % name, lambda: named(dialog, name))

    def read():
        # A multi-line field is a scrolled pane holding the text itself.
        for acc in d.walk(field):
            try:
                t = acc.queryText()
            except NotImplementedError:
                continue
            if t.characterCount > 0:
                return t.getText(0, t.characterCount)
        return None

    text = d.wait_for("text in %r" % name, read)
    for piece in expected:
        if piece not in text:
            d.fail("%r is not in %r: %r" % (piece, name, text))
    print("%s shows: %s" % (name, text.replace("\n", " | ")))


def step_dialog_answers(title, seconds):
    """For `seconds` the dialog answers every question at once: its window's
    event loop runs, whatever it is laying out or decoding."""
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    deadline = time.monotonic() + float(seconds)
    answers = 0
    while time.monotonic() < deadline:
        d.refresh()  # each answer comes from the program, not from what was kept of it
        started = time.monotonic()
        dialog.queryComponent().getExtents(d.pyatspi.DESKTOP_COORDS)
        d.find(dialog, "push button")
        took = time.monotonic() - started
        # A loop kept from running while a picture decodes would not answer
        # for seconds at rest (for minutes, before the pictures were
        # bounded); a busy machine's accessibility bus may take a second.
        if took > 1.0 * d.SLACK:
            d.fail("the dialog took %.1f s to answer" % took)
        answers += 1
        time.sleep(0.2)
    print("the dialog answered %d times in %s s" % (answers, seconds))


def step_wholly_on_screen(width, height, *names):
    """The main window's controls whose names begin with each of `names`
    (any role; at least one each) lie wholly on a screen of that size, and
    controls of different names do not overlap."""
    width, height = int(width), int(height)
    frame = d.wait_for("the main window", d.main_frame)
    boxes = []
    for name in names:
        found = d.wait_for("a control named %r" % name[:40], lambda n=name: [
            a for a in d.walk_controls(frame) if (a.name or "").startswith(n) and d.showing(a)])
        for acc in found:
            x, y, w, h = d.extents(acc)
            label = "%s (%s)" % (name[:40], acc.getRoleName())
            if x < 0 or y < 0 or x + w > width or y + h > height or w <= 0 or h <= 0:
                d.fail("%s at %d,%d size %dx%d is not on a %dx%d screen" % (label, x, y, w, h, width, height))
            boxes.append((name, label, x, y, w, h))
            print("%s on screen at %d,%d size %dx%d" % (label, x, y, w, h))
    for i, (a, la, ax, ay, aw, ah) in enumerate(boxes):
        for b, lb, bx, by, bw, bh in boxes[i + 1:]:
            if a != b and ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah:
                d.fail("%s and %s overlap" % (la, lb))


def step_dialog_button_goes(title, button):
    """Waits until the dialog no longer shows the button (it may show it at
    first)."""
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    d.wait_for("%r to hide %r" % (title, button),
               lambda: (lambda b: b is None or not d.showing(b))(d.find(dialog, "push button", button)))
    print("%s shows no %s" % (title, button))


def step_escape_answers(title, most):
    """Closes the dialog with Escape and times how long the main window then
    takes to answer and show the dialog gone; fails beyond `most` seconds
    with their slack (a decoding the window waited for would take minutes)."""
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    frame = d.wait_for("the main window", d.main_frame)
    x, y, w, h = d.extents(dialog)
    d.subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 5)], check=True)
    dialog.queryComponent().grabFocus()
    started = time.monotonic()
    d.subprocess.run(["xdotool", "key", "Escape"], check=True)
    while True:
        d.refresh()  # each answer comes from the program, not from what was kept of it
        try:
            # Each question waits for the program's loop to run.
            frame.queryComponent().getExtents(d.pyatspi.DESKTOP_COORDS)
            if d.dialog_top(title) is None:
                break
        except Exception:
            pass
        if time.monotonic() - started > 60 * d.SLACK:
            d.fail("the dialog %r never closed" % title)
        time.sleep(0.02)
    took = time.monotonic() - started
    print("after Escape the window answered in %.2f s" % took)
    if took > float(most) * d.SLACK:
        d.fail("the window took %.2f s to answer after Escape" % took)


def step_dialog_on_screen(title, width, height):
    """The dialog and every button it shows lie wholly on a screen of that
    size."""
    width, height = int(width), int(height)
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    shown = [dialog] + [a for a in d.walk(dialog) if a.getRoleName() == "push button" and d.showing(a)]
    for acc in shown:
        x, y, w, h = d.extents(acc)
        label = "%s (%s)" % (acc.name, acc.getRoleName())
        if x < 0 or y < 0 or x + w > width or y + h > height or w <= 0 or h <= 0:
            d.fail("%s at %d,%d size %dx%d is not on a %dx%d screen" % (label, x, y, w, h, width, height))
        print("%s on screen at %d,%d size %dx%d" % (label, x, y, w, h))


def step_dialog_no_bidi(title):
    """No text of the dialog holds a bidirectional control other than the
    window's own isolates around a server's text, each closed."""
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    for acc in [dialog] + list(d.walk(dialog)):
        name = acc.name or ""
        bare = name
        while "\u2068" in bare:
            start = bare.index("\u2068")
            end = bare.find("\u2069", start)
            if end < 0:
                d.fail("%r leaves an isolate open" % name)
            bare = bare[:start] + bare[start + 1:end] + bare[end + 1:]
        if any(c in bare for c in "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"):
            d.fail("%r holds a bidirectional control" % name)
    print("%s holds no bidirectional control of the server's" % title)


def step_dialog_lines_lead(title, piece):
    """Every line of the dialog's text holding `piece` begins at the left
    of the text's box: no line takes the direction of a right-to-left text
    a server put into it (such a line would begin at the right)."""
    dialog = d.wait_for("the dialog %r" % title, lambda: d.dialog_top(title), timeout=90)
    label = d.wait_for("a text holding %r" % piece,
                       lambda: next((a for a in d.walk(dialog) if piece in (a.name or "")), None))
    text = label.queryText()
    whole = text.getText(0, text.characterCount)
    x0, _, w0, _ = d.extents(label)
    quiet = " \u200e\u200f\u061c\u2066\u2067\u2068\u2069"
    start = 0
    for line in whole.split("\n"):
        lead = next((i for i, c in enumerate(line) if c not in quiet), None)
        if lead is not None:
            box = text.getCharacterExtents(start + lead, d.pyatspi.DESKTOP_COORDS)
            x = box[0]
            print("line %r begins at %d in a box from %d, %d wide" % (line.strip(quiet), x - x0, x0, w0))
            if x - x0 > w0 // 4:
                d.fail("the line %r begins at %d of %d pixels: it runs right to left" % (line, x - x0, w0))
        start += len(line) + 1


STEPS = {
    "dialog-lines-lead": step_dialog_lines_lead,
    "dialog-no-bidi": step_dialog_no_bidi,
    "dialog-on-screen": step_dialog_on_screen,
    "escape-answers": step_escape_answers,
    "dialog-button-goes": step_dialog_button_goes,
    "dialog-text": step_dialog_text,
    "dialog-answers": step_dialog_answers,
    "wholly-on-screen": step_wholly_on_screen,
}

if __name__ == "__main__":
    d.main({**d.STEPS, **STEPS})
