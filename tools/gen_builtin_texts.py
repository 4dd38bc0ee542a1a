#!/usr/bin/env python3
"""Writes app/builtin_texts.cpp, the program's built-in English text tables.

Usage:
    tools/gen_builtin_texts.py TEXTS.md [-o app/builtin_texts.cpp] [--check]

TEXTS.md is the markdown design document that lists the built-in texts. Its
section headed "# <number>: Built-in English texts" holds

  * a sentence giving the sizes of both tables and the keys they share:
    "The product table holds N keys, the base table M; S keys stand in both,
    and for them ...: `KEY`, `KEY`. Together the tables know T keys.";
  * a table of rows  | `KEY` | product / base / product and base | text |
    where the text is a double-quoted string (in which the four characters
    \\r\\n stand for a carriage return and a line feed) or a description of a
    value that is left to us;
  * the paragraph "`FILE_TEMPLATE`, the filter ..." followed by a line holding
    that one long quoted text;
  * "Further keys of the product table ...: `KEY`, ..." and the same for the
    base table: keys given by name only.

Every quoted text is copied exactly as written, slips of spelling included:
they are the system's own texts; only the plain typos in CORRECTED below are
mended (each checked against the document's text, so that nothing else
changes with it). Keys without a quoted text take their text
from OUR_TEXTS below, or from a maker value (MAKER_VALUES) that the program
reads from its settings at run time. The build does not run this script: the
generated file is kept in the repository, and running the script again must
reproduce it byte for byte (--check tells whether it does).
"""

import argparse
import re
import sys
from pathlib import Path

# ---------------------------------------------------------------------------
# Hand-written: texts of ours for the keys that the document names without a
# text. Short, plain English that fits what each key labels. Keys of this list
# that the document gives a text for are an error, so nothing here can shadow
# a text of the document.
# Typos of the document's texts that users see on buttons: key -> (the
# document's text, the text we ship).
CORRECTED = {
    "OVER": ("Overwirte", "Overwrite"),
    "IDC_OVERALL": ("Overwirte All", "Overwrite All"),
}

OUR_TEXTS = {
    # Messages whose wording is ours; the placeholders are the ones their
    # callers pass: "%s" the new version and "%d%%" the discount.
    "MAJOR_UPDATE_INFO": "As a registered user you are eligible to upgrade to %s at %d%% off new license prices.",
    "PROMODEAL": "Like the program? Purchase an Unlimited Personal license (with support and updates) at %d%% discount!",
    # Menus.
    "ERROR": "Error",
    "MENU_FILE": "&File",
    "MENU_FILE_EXIT": "&Exit",
    "MENU_RESIZING": "&Resizing",
    "MENU_VIEW": "&View",
    "MENU_HELP": "&Help",
    "MENU_HELP_CONTACTS": "&Contents",
    "MENU_HELP_FEEDBACK": "Send &feedback",
    "MENU_HELP_ORDER": "&Order online",
    "MENU_HELP_ABOUT": "&About",
    "MENU_HELP_SENDLOG": "&Send log to support",
    "ID_HELP_ORDERONLINE": "Buy Now!",
    "UPDATE": "Update",
    "CHECK_NEW_VER": "Check new version",
    "NOUPDATES": "No Updates Found",
    # Main window buttons, labels and options.
    "IDC_ADD_DIR2": "Add Folder with Subfolders...",
    "IDC_REMOVE_SEL": "Remove &Selected",
    "IDC_REMOVE_ALL": "Remove &All",
    "IDC_BROWSE": "Browse...",
    "IDC_STOP": "Stop",
    "IDC_STATIC_DEST": "Destination Folder",
    "IDC_STATIC_DEST2": "Output Folder",
    "IDC_CHECK_STRUCTURED": "Keep folder structure",
    "RECURSE": "Include subfolders",
    "FINISHED1": "Finished!",
    "FINISHED2": "All files have been processed.",
    # View modes.
    "IDC_VIEW_THUMB": "&Thumbnails",
    "IDC_VIEW_LARGE": "&Large Icons",
    "IDC_VIEW_SMALL": "&Small Icons",
    "IDC_VIEW_LIST": "L&ist",
    "IDC_VIEW_REPORT": "&Details",
    # Tab pages.
    "TAB_RESIZE": "Resize",
    "TAB_CONVERT": "Convert",
    "TAB_EFFECTS": "Effects",
    "TAB_TOOLS": "Tools",
    # Picture pages and dialogs.
    "IDC_GRAYSCALE": "Grayscale Picture",
    "IDC_NORMOLIZE": "Normalize Colors",
    "IDC_STATIC_CHANGES": "Changes",
    "IDC_STATIC_HEIGHT": "New Height",
    "IDC_CHECK_FIXIMAGE": "Maintain original aspect ratio",
    "IDC_CHECK_SWITCHWH": "Switch width and height to match long sides",
    "IDC_CHECK_SMART_CROP": "Smart cropping (result in exact width and height)",
    "IDC_NOT_RESIZE_SMALL": "Do not resize when original size is less then a new one",
    "IDC_CHECK_HEIGHT": "Predefined height",
    "IDC_CHECK_AUTO_ROTATE": "Auto Rotate",
    "IDC_STATIC_FORMAT": "Output Format",
    "IDC_STATIC_ROTATE": "Rotate",
    "IDC_STATIC_RESIZE": "Resize",
    "IDC_STATIC_ANGLE": "Angle (Degrees)",
    "IDC_STATIC_EXISTS": "The file below already exists.",
    "CANV_SIZE": "Canvas Size",
    "DONT_CHANGE": "Don't change",
    "BIT": "bit",
    "BPP": "Bits per pixel",
    "PIXEL": "Pixel",
    "KB": "KB",
    # TIFF compression choices after "Auto" and "None".
    "IDC_RADIO4": "LZW",
    "IDC_RADIO5": "PackBits",
    "IDC_RADIO6": "JPEG",
    "IDC_RADIO7": "Deflate",
    "IDC_RADIO8": "AdobeDeflate",
    # Output formats.
    "FORMAT_ORIGINAL": "Original format",
    "FORMAT_JPG": "JPEG (*.jpg)",
    "FORMAT_GIF": "GIF (*.gif)",
    "FORMAT_BMP": "BMP (*.bmp)",
    "FORMAT_PNG": "PNG (*.png)",
    "FORMAT_PCX": "PCX (*.pcx)",
    "FORMAT_TIF": "TIFF (*.tif)",
    "FORMAT_ICO": "ICO (*.ico)",
    "FORMAT_TGA": "TGA (*.tga)",
    "FORMAT_WEBP": "WebP (*.webp)",
    "FORMAT_PDF": "PDF (*.pdf)",
    "FORMAT_HTML": "HTML (*.html)",
    "FORMAT_TXT": "Text (*.txt)",
    "FORMAT_PST": "PST (*.pst)",
    # File list columns.
    "IMAGES": "Images",
    "NAME": "Name",
    "SIZE": "Size",
    "IMG_PROP": "Image Properties",
    "PATH": "Path",
    "DATE": "Date",
    # Promotion and offer windows.
    "TERM_CLOSE": "Close",
    "TCOUPON": "Coupon",
    "TTODAY": "Today",
    "TDEAL": "Deal",
    "GETNOW": "Get Now",
    "SPECIAL_OFFER": "Special Offer",
    "GET_DISCOUNT": "Get Discount",
    "SOFTWARE_DEALS": "Software Deals",
    "I_LIKE": "I like it!",
    "TODAYS_OFFER": "Today's Special Offer",
    "BUYNOW_DISCOUNT": "Buy now with discount",
    "RECOMMEND_FRIENDS": "Recommend to friends",
    "BECOME_MEMBER": "Become a member",
    "CLICKTODOWNLOAD": "<br>Click the download and install now button to learn the features and functions",
    "DOWNLODANDINSTALL": "Download and install",
    "REMINDLETTER": "Remind me letter",
    "NOTHANKS": "No, thanks",
    # Picture features that no part of this program uses.
    "PS_HEADER": "AI Photo Shoot",
    "PS_LOGIN": "Sign in",
    "PS_LOGOUT": "Sign out",
    "PS_BUY": "Buy credits",
    "PS_BUY_NA": "Buying credits is not available",
    "PS_PRESET_LABEL": "Style:",
    "PS_PROMPT_LABEL": "Description:",
    "PS_COUNT_LABEL": "Number of pictures:",
    "PS_OUT_LABEL": "Output folder:",
    "PS_BROWSE": "Browse...",
    "PS_GENERATE": "Generate",
    "PS_STOP": "Stop",
    "PS_STOPPING": "Stopping...",
    "PS_STARTING": "Starting...",
    "PS_GENERATING": "Generating...",
    "PS_COST": "Cost in credits:",
    "PS_SIGNEDIN": "Signed in",
    "PS_CREDITS": "Credits:",
    "PS_CREDITS_DASH": "Credits: -",
    "PS_NO_IMAGE": "Please choose a picture first.",
    "PS_CHOOSE_FOLDER": "Please choose an output folder.",
    "PS_SET_COUNT": "Please set the number of pictures.",
    "PS_PREP_FAIL": "The picture could not be prepared.",
    "PS_DONE": "Done.",
    "PS_NOCREDITS": "You have no credits left.",
    "PS_FAIL": "The pictures could not be generated.",
    "PS_NEEDCREDITS": "Not enough credits for this request.",
    "PSPRE_studio": "Studio",
    "PSPRE_travel": "Travel",
    "PSPRE_fashion": "Fashion",
    "PSPRE_business": "Business",
    "PSPRE_outdoor": "Outdoor",
    "PSPRE_bw": "Black and white",
    "PSPRE_vintage": "Vintage",
    "PSPRE_cyberpunk": "Cyberpunk",
    "PSPRE_fantasy": "Fantasy",
    "PSPRE_wedding": "Wedding",
    "PSPRE_random": "Random",
    "RESTORE_ALL": "Restore All",
    "ANIMATE_TITLE": "Animate Photo",
    "ANIMATE_GO": "Animate",
    "ANIMATE_FAIL": "The photo could not be animated.",
    "ANIMATE_DONE_ASK": "The animation is ready. Open it now?",
    "ANIMATE_PRESET_SUBTLE": "Subtle",
    "ANIMATE_PRESET_TALKING": "Talking",
    "ANIMATE_PRESET_LAUGH": "Laugh",
    "ANIMATE_PRESET_AGGRIEVED": "Aggrieved",
    "ANIMATE_PRESET_NOD": "Nod",
    "ANIMATE_PRESET_GLANCE": "Glance",
    "ANIMATE_PRESET_TURN": "Turn",
    "ANIMATE_PRESET_SURPRISE": "Surprise",
    "ANIMATE_PRESET_BLINK": "Blink",
    "ANIMATE_PRESET_GRIMACE": "Grimace",
}

# Keys whose text is one of the maker's values (app/maker_config.h): settings
# with neutral defaults, read at run time, so the row carries no text.
MAKER_VALUES = {
    "APP_UPDATE_URL": "kUpdateUrl",
    "APP_ORDER_URL": "kOrderUrl",
    "APP_UPDATING_URL": "kDownloadUrl",
    "SUPPORT_EMAIL": "kSupportEmail",
    "MSG_COPYRIGHT": "kCopyright",
    "MSG_COPYRIGHT2": "kCopyright2",
    "NEED_MORE": "kNeedMore",
}
# ---------------------------------------------------------------------------

SECTION_HEADING = re.compile(r"^# [^:]*: Built-in English texts\s*$")
SIZES = re.compile(
    r"product table holds (\d+) keys, the base table (\d+); (\d+) keys stand in both"
    r".*?: ((?:`[^`]+`(?:, )?)+)\. Together the tables know (\d+) keys"
)
ROW = re.compile(r"^\| `([^`]+)` \| (product and base|product|base) \| (.*) \|\s*$")
QUOTED = re.compile(r'^"(.*?)"(?:\s+\([^"]*\))?$')
LINE_WIDTH = 100
CHUNK = 76


class InputError(Exception):
    pass


def section_lines(document):
    lines = document.split("\n")
    start = next((i for i, line in enumerate(lines) if SECTION_HEADING.match(line)), None)
    if start is None:
        raise InputError("no section headed '...: Built-in English texts'")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start:end]


def unescape(text, key):
    """The document writes a line break as the four characters \\r\\n."""
    if "\\" in text.replace("\\r\\n", ""):
        raise InputError(f"{key}: a backslash other than \\r\\n in its text")
    return text.replace("\\r\\n", "\r\n")


def text_below_table(lines, key):
    for i, line in enumerate(lines):
        if line.startswith(f"`{key}`,"):
            for follow in lines[i + 1:]:
                if follow.strip():
                    match = re.match(r'^"(.*)"\s*$', follow.strip())
                    if not match:
                        raise InputError(f"{key}: the line after its paragraph is not one quoted text")
                    return match.group(1)
    raise InputError(f"{key}: its text is said to be below the table, but no paragraph names it")


def listed_keys(lines, opening):
    found = [line for line in lines if line.startswith(opening)]
    if len(found) != 1:
        raise InputError(f"expected one line beginning '{opening}'")
    return re.findall(r"`([^`]+)`", found[0])


def read_tables(document):
    lines = section_lines(document)
    sizes = SIZES.search("\n".join(lines))
    if not sizes:
        raise InputError("no sentence giving the sizes of the tables")
    product_size, base_size, shared_size = (int(sizes.group(n)) for n in (1, 2, 3))
    shared = re.findall(r"`([^`]+)`", sizes.group(4))
    total = int(sizes.group(5))

    product, base = [], []  # lists of keys in table order
    texts = {}  # key -> ("text", str) or ("maker", enum name)
    for line in lines:
        row = ROW.match(line)
        if not row:
            continue
        key, tables, cell = row.group(1), row.group(2), row.group(3).strip()
        if key in texts:
            raise InputError(f"{key}: two rows")
        quoted = QUOTED.match(cell)
        if quoted:
            if key in OUR_TEXTS or key in MAKER_VALUES:
                raise InputError(f"{key}: the document gives its text; drop it from the script's lists")
            text = unescape(quoted.group(1), key)
            if key in CORRECTED:
                if text != CORRECTED[key][0]:
                    raise InputError(f"{key}: the document's text is no longer the one CORRECTED mends")
                text = CORRECTED[key][1]
            texts[key] = ("text", text)
        elif "given below the table" in cell:
            texts[key] = ("text", unescape(text_below_table(lines, key), key))
        elif key in MAKER_VALUES:
            texts[key] = ("maker", MAKER_VALUES[key])
        elif key in OUR_TEXTS:
            texts[key] = ("text", OUR_TEXTS[key])
        else:
            raise InputError(f"{key}: no quoted text and none in the script's lists")
        if "product" in tables:
            product.append(key)
        if "base" in tables:
            base.append(key)

    for opening, table in (("Further keys of the product table", product),
                           ("Further keys of the base table", base)):
        for key in listed_keys(lines, opening):
            if key in table:
                raise InputError(f"{key}: listed twice for one table")
            table.append(key)
            if key not in texts:
                if key not in OUR_TEXTS:
                    raise InputError(f"{key}: named without a text and missing from OUR_TEXTS")
                texts[key] = ("text", OUR_TEXTS[key])

    # Shared keys that only the product list names stand in the base table too.
    for key in shared:
        if key not in base:
            base.append(key)

    unused = sorted(set(OUR_TEXTS) - set(texts))
    if unused:
        raise InputError(f"OUR_TEXTS holds keys the document does not name: {', '.join(unused)}")
    checks = [
        (len(product), product_size, "product table size"),
        (len(base), base_size, "base table size"),
        (len(set(product) & set(base)), shared_size, "number of shared keys"),
        (len(set(product) | set(base)), total, "number of keys"),
    ]
    for got, want, what in checks:
        if got != want:
            raise InputError(f"{what}: {got}, the document says {want}")
    if set(product) & set(base) != set(shared):
        raise InputError("the shared keys differ from the document's list")
    return product, base, texts


def cpp_pieces(text):
    """The text as C++ wide-literal pieces, one per source character."""
    for ch in text:
        code = ord(ch)
        if ch == "\r":
            yield "\\r"
        elif ch == "\n":
            yield "\\n"
        elif ch in '"\\':
            yield "\\" + ch
        elif 0x20 <= code < 0x7F:
            yield ch
        elif code >= 0xA0:
            yield f"\\u{code:04x}" if code <= 0xFFFF else f"\\U{code:08x}"
        else:
            raise InputError(f"control character U+{code:04X} in a text")


def cpp_literal_chunks(text):
    """Literal bodies of at most CHUNK characters, a new one after each line
    break; a long run is broken after its last blank, ';' or '|' that fits."""
    chunks, current = [], []  # current: the pieces of the chunk being built
    for piece in cpp_pieces(text):
        if sum(map(len, current)) + len(piece) > CHUNK:
            cut = max((i + 1 for i, p in enumerate(current) if p in " ;|"), default=len(current))
            chunks.append("".join(current[:cut]))
            current = current[cut:]
        current.append(piece)
        if piece == "\\n":
            chunks.append("".join(current))
            current = []
    if current or not chunks:
        chunks.append("".join(current))
    return chunks


# Keys whose text the build supplies: the document's text must equal what
# the build defines (project VERSION in CMakeLists.txt), and the table names
# the build's macro so that the two cannot drift apart.
BUILD_VALUES = {
    "APP_VER": "TAMBERLYN_VERSION_TEXT",
}


def cpp_row(key, entry):
    kind, value = entry
    if kind == "maker":
        return [f'    {{L"{key}", nullptr, MakerValue::{value}}},']
    if key in BUILD_VALUES:
        return [f'    {{L"{key}", L"" {BUILD_VALUES[key]}, MakerValue::kNone}},']
    chunks = cpp_literal_chunks(value)
    one_line = f'    {{L"{key}", L"{chunks[0]}", MakerValue::kNone}},'
    if len(chunks) == 1 and len(one_line) <= LINE_WIDTH:
        return [one_line]
    out = [f'    {{L"{key}",']
    out += [f'     L"{chunk}"' for chunk in chunks]
    out[-1] += ","
    out.append("     MakerValue::kNone},")
    return out


def render(product, base, texts):
    out = [
        "// The built-in English texts. Generated by tools/gen_builtin_texts.py: change",
        "// the script or the document it reads and run it again rather than editing",
        "// this file by hand.",
        '#include "app/builtin_texts.h"',
        "",
        "namespace app {",
        "",
        "namespace {",
        "",
        "// This program's own texts; they win over the base table's.",
        "constexpr BuiltinText kProductTexts[] = {",
    ]
    for key in product:
        out += cpp_row(key, texts[key])
    out += [
        "};",
        "",
        "// The texts that the maker's programs share.",
        "constexpr BuiltinText kBaseTexts[] = {",
    ]
    for key in base:
        out += cpp_row(key, texts[key])
    out += [
        "};",
        "",
        "}  // namespace",
        "",
        "std::span<const BuiltinText> ProductTexts() { return kProductTexts; }",
        "",
        "std::span<const BuiltinText> BaseTexts() { return kBaseTexts; }",
        "",
        "}  // namespace app",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("document", type=Path, help="markdown document holding the text tables")
    parser.add_argument("-o", "--output", type=Path,
                        default=Path(__file__).resolve().parent.parent / "app" / "builtin_texts.cpp")
    parser.add_argument("--check", action="store_true",
                        help="only compare with the existing output; exit 1 when they differ")
    args = parser.parse_args()
    try:
        product, base, texts = read_tables(args.document.read_text(encoding="utf-8"))
    except InputError as error:
        print(f"{args.document}: {error}", file=sys.stderr)
        return 2
    project = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    version = re.search(r"project\([^)]*\bVERSION\s+([0-9.]+)", project.read_text(encoding="utf-8"))
    if version is None or texts["APP_VER"][1] != version.group(1):
        print(f"{args.document}: APP_VER differs from the project VERSION in {project}", file=sys.stderr)
        return 2
    generated = render(product, base, texts)
    if args.check:
        current = args.output.read_text(encoding="utf-8") if args.output.exists() else None
        if current != generated:
            print(f"{args.output} is not what the script generates", file=sys.stderr)
            return 1
        return 0
    args.output.write_text(generated, encoding="utf-8", newline="\n")
    print(f"{args.output}: {len(product)} product and {len(base)} base texts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
