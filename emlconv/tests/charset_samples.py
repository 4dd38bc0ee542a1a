# For every charset name the header decoder knows: the name, a sample text
# encoded by Python's own codec (base64), and the sample as UTF-8 (base64).
import base64
import sys

LATIN = "caf\u00e9 na\u00efve"
ROWS = [
    ("utf-8", "utf-8", "\u00e9\u4e2d\U0001F600"), ("utf8", "utf-8", "\u00e9"),
    ("utf-7", "utf-7", "Hi \u00e9\u4e2d"), ("utf7", "utf-7", "\u00e9"),
    ("us-ascii", "ascii", "plain"), ("ascii", "ascii", "plain"), ("ansi_x3.4-1968", "ascii", "plain"),
    ("iso-8859-1", "latin-1", LATIN), ("latin1", "latin-1", LATIN),
    ("iso-8859-2", "iso8859_2", "\u0159\u0161"), ("iso-8859-3", "iso8859_3", "\u0127\u011d"),
    ("iso-8859-4", "iso8859_4", "\u0101\u0113"), ("iso-8859-5", "iso8859_5", "\u041f\u0440"),
    ("iso-8859-6", "iso8859_6", "\u0627\u0644"), ("iso-8859-7", "iso8859_7", "\u03b1\u03b2"),
    ("iso-8859-8", "iso8859_8", "\u05d0\u05d1"), ("iso-8859-9", "iso8859_9", "\u011f\u0131"),
    ("iso-8859-13", "iso8859_13", "\u0101\u201d"), ("iso-8859-15", "iso8859_15", "\u20ac\u0153"),
    ("windows-1250", "cp1250", "\u0159\u20ac"), ("windows-1251", "cp1251", "\u041f\u20ac"),
    ("windows-1252", "cp1252", "\u2019\u20ac"), ("windows-1253", "cp1253", "\u03b1\u20ac"),
    ("windows-1254", "cp1254", "\u011f\u20ac"), ("windows-1255", "cp1255", "\u05d0\u20ac"),
    ("windows-1256", "cp1256", "\u0627\u20ac"), ("windows-1257", "cp1257", "\u0101\u20ac"),
    ("windows-1258", "cp1258", "\u01b0\u20ac"),
    ("koi8-r", "koi8_r", "\u041f\u0440"), ("koi8-u", "koi8_u", "\u0454\u0456"), ("koi8-ru", "koi8_u", "\u0454\u0456"),
    ("ibm866", "cp866", "\u041f\u0440"), ("cp866", "cp866", "\u041f\u0440"), ("dos-866", "cp866", "\u041f\u0440"),
    ("x-mac-cyrillic", "mac_cyrillic", "\u041f\u0440"), ("macintosh", "mac_roman", "\u00e9\u00fc"),
    ("gb2312", "gbk", "\u4e2d\u6587"), ("gbk", "gbk", "\u4e2d\u6587"), ("gb18030", "gb18030", "\u4e2d\u20ac"),
    ("big5", "cp950", "\u4e2d\u6587"),
    ("shift_jis", "cp932", "\u65e5\u672c"), ("shift-jis", "cp932", "\u65e5\u672c"), ("sjis", "cp932", "\u65e5\u672c"),
    ("euc-jp", "euc_jp", "\u65e5\u672c"), ("iso-2022-jp", "iso2022_jp", "\u65e5\u672c"),
    ("euc-kr", "euc_kr", "\ud55c\uae00"), ("ks_c_5601-1987", "cp949", "\ud55c\uae00"),
    ("utf-16", "utf-16-le", "\u00e9\u4e2d\U0001F600"), ("utf-16le", "utf-16-le", "\u00e9"),
    ("unicode", "utf-16-le", "\u00e9"), ("utf-16be", "utf-16-be", "\u00e9\U0001F600"),
]
for name, codec, sample in ROWS:
    encoded = base64.b64encode(sample.encode(codec)).decode()
    expected = base64.b64encode(sample.encode("utf-8")).decode()
    sys.stdout.write(f"{name}\t{encoded}\t{expected}\n")
