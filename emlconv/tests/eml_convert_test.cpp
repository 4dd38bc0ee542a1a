/*
 * Exercises the conversion entry points (ConvertEml, ConvertEmlSimple, ConvertEmlBatch,
 * ConvertHtmlFile, RenderEmlPreview and the subject and sender getters) on files written into
 * temporary folders, checking each output file and the thread's text from GetLastConvertError
 * right after each call. PDF cases run either the wkhtmltopdf built beside the tests or a shell
 * script from WriteStandIn, which copies a prepared PDF whose text decides whether the library's
 * header-block check passes. Most tests end by requiring that no job_ or wkhtml_ folder is left in
 * the engine's temporary folder, and the hostile-message test bounds each conversion's allocations
 * against the input's size.
 */
#include "emlconv/eml_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "emlconv/message_page.h"
#include "emlconv/tests/allocation_count.h"
#include "emlconv/tests/run_output.h"
#include "enginecore/engine_folders.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

namespace fs = std::filesystem;

// Every entry point takes wide paths; this turns the UTF-8 paths the test folders give into them,
// which is also how the non-ASCII output name later in this file reaches the library.
std::wstring W(const std::string& path) { return platform::Utf8ToWide(path); }

// Without TAMBERLYN_BINARY_DIR the path falls back to the current folder, and the tests that
// render real PDFs then find no renderer there.
std::string RealWkhtmltopdf() {
  const char* bin = std::getenv("TAMBERLYN_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/bin/tools/wkhtmltopdf";
}

// The job folders left in the engine's temporary folder.
std::vector<std::string> JobFolders() {
  std::vector<std::string> jobs;
  // Only the engine's own temporary base is listed, so folders made by the test helpers elsewhere
  // never show up here.
  const std::string base = platform::WideToUtf8(tovrin::GetEngineTempBase());
  for (const auto& entry : fs::directory_iterator(base)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 is a prefix test, so a name matches only when it begins with job_ or
    // wkhtml_.
    if (name.rfind("job_", 0) == 0 || name.rfind("wkhtml_", 0) == 0) jobs.push_back(name);
  }
  return jobs;
}

// LF-only line ends and a fixed Date; the concurrency test expects that date back as "Tue, 05 Mar
// 2024 14:07:09 +0000", with the day zero-padded.
std::string Message(const std::string& subject, const std::string& body) {
  return "From: Ann <ann@x.org>\nTo: Bob <bob@x.org>\nSubject: " + subject +
         "\nDate: Tue, 5 Mar 2024 14:07:09 +0000\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

// A PDF of 600 bytes showing `text`; by default every mark the PDF step
// looks for.
std::string MarkedPdf(const std::string& text = "From From From Recovered message Could not") {
  // One line of Helvetica at 20,100; its length is measured below, so the /Length entry stays
  // right for whatever text is passed.
  const std::string content = "BT /F1 12 Tf 20 100 Td (" + text + ") Tj ET";
  // The unpadded PDF must stay under 600 bytes, since the padding below subtracts its size from
  // 600; keep the text short.
  std::string pdf = "%PDF-1.4\n%\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
                    "/Contents 5 0 R >>\nendobj\n4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"
                    "5 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  // Position 10 falls just after the "%" of the second line, so the spaces sit inside a PDF
  // comment and change no object; the result is exactly 600 bytes, which later tests check with
  // file_size to know this PDF reached the output path.
  pdf.insert(10, std::string(600 - pdf.size(), ' '));
  return pdf;
}

// A stand-in renderer that records its input path, the input itself and
// the asset folder beside it, then writes a 600-byte PDF (MarkedPdf).
std::string WriteStandIn(const std::string& folder) {
  // The script keeps the last two arguments as it loops, so $in is the next-to-last (the HTML
  // given to render) and $out the last (the PDF to write).
  const std::string path = folder + "/standin";
  // The script copies marked.pdf only when it runs, so a test can rewrite marked.pdf between calls
  // to change what the next "render" shows.
  testsupport::WriteFileBytes(folder + "/marked.pdf", MarkedPdf());
  testsupport::WriteFileBytes(path, "#!/bin/sh\nfor a in \"$@\"; do in=$out; out=$a; done\n"
                                    "printf '%s\\n' \"$in\" > \"" + folder + "/input\"\n"
                                    "cp \"$in\" \"" + folder + "/input.html\"\n"
                                    "ls \"$(dirname \"$in\")/assets\" > \"" + folder + "/assets\" 2>/dev/null\n"
                                    "cp \"" + folder + "/marked.pdf\" \"$out\"\n");
  // owner_all includes execute, which the library needs to start the script as a program.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The first field picks the output kind (0 PDF, 1 HTML, 2 text, matching MakeOutputPath's
// extensions); batches below set the second to 1 for one combined output and 2 for a file per
// message; the third is 1 in every call here.
const EmlConvertOptions kPdf{0, 0, 1};
const EmlConvertOptions kHtml{1, 0, 1};
const EmlConvertOptions kText{2, 0, 1};

TEST(EmlConvert, MakeOutputPathRows) {
  // Only the text after the last dot is replaced, so "a.b.eml" keeps "a.b".
  EXPECT_EQ(MakeOutputPath(L"/out", L"/mail/a.b.eml", 0), L"/out/a.b.pdf");
  // A trailing slash on the folder is not doubled, and a name without an extension just gains one.
  EXPECT_EQ(MakeOutputPath(L"/out/", L"x", 1), L"/out/x.html");
  // A kind outside 0 to 2 falls back to PDF.
  EXPECT_EQ(MakeOutputPath(L"/out", L"/mail/x.eml", 7), L"/out/x.pdf");
  EXPECT_EQ(MakeOutputPath(L"/out", L"/mail/.eml", 0), L"/out/.pdf");
  // Backslashes count as separators too, and an empty folder gives the bare file name.
  EXPECT_EQ(MakeOutputPath(L"", L"C:\\mail\\m.eml", 2), L"m.txt");
}

TEST(EmlConvert, JobFoldersAreNumberedAndNeverLeftBehind) {
  testsupport::TempFolder dir("jobs");
  testsupport::WriteFileBytes(dir / "m.eml", Message("hello", "body"));
  wchar_t page[512];
  wchar_t folder[512];
  // The preview leaves its folder in place for the caller, with the page inside, unlike the
  // conversions, which clean up after themselves.
  ASSERT_TRUE(RenderEmlPreview(W(dir / "m.eml").c_str(), page, 512, folder, 512));
  const std::wstring first = folder;
  ASSERT_TRUE(RenderEmlPreview(W(dir / "m.eml").c_str(), page, 512, folder, 512));
  const std::wstring second = folder;
  const auto number = [](const std::wstring& path) {
    // The number is whatever follows the last "job_" up to the trailing slash; stoul stops at that
    // slash.
    const size_t at = path.rfind(L"job_");
    return std::stoul(path.substr(at + 4));
  };
  // The first job of the process is this test's (the one before it makes none).
  EXPECT_EQ(number(first), 1u);
  EXPECT_EQ(number(second), 2u);
  EXPECT_EQ(first.substr(first.size() - 1), L"/");
  EXPECT_EQ(std::wstring(page), second + L"index.html");
  EXPECT_TRUE(fs::exists(platform::WideToUtf8(page)));
  // Deleted here so the JobFolders check at the end of this test does not count the two preview
  // folders.
  tovrin::DeleteFolderTreeW(first.c_str());
  tovrin::DeleteFolderTreeW(second.c_str());

  // No call leaves a job folder: success, failure, each entry point.
  EXPECT_TRUE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.html").c_str(), &kHtml, nullptr));
  // A null output path is refused before the input is read, with its own error text.
  EXPECT_FALSE(ConvertEml(W(dir / "m.eml").c_str(), nullptr, &kHtml, nullptr));
  EXPECT_STREQ(GetLastConvertError(), "Invalid arguments.");
  EXPECT_FALSE(ConvertEml(W(dir / "none.eml").c_str(), W(dir / "x.html").c_str(), &kHtml, nullptr));
  EXPECT_STREQ(GetLastConvertError(), "Cannot read EML file.");
  EXPECT_FALSE(RenderEmlPreview(W(dir / "none.eml").c_str(), page, 512, folder, 512));
  const std::wstring eml = W(dir / "m.eml");
  const wchar_t* list[] = {eml.c_str()};
  const std::wstring combinedOut = W(dir / "c.txt");
  // Combined text output with a single entry still runs the batch path and must clean up too.
  const EmlConvertOptions combinedText{2, 1, 1};
  EXPECT_TRUE(ConvertEmlBatch(list, 1, combinedOut.c_str(), &combinedText, nullptr));
  EXPECT_TRUE(ConvertHtmlFile(W(dir / "m.html").c_str(), W(dir / "copy.html").c_str(), &kHtml, nullptr));
  EXPECT_EQ(JobFolders(), std::vector<std::string>{});
}

TEST(EmlConvert, OutputKindsAndTheirTexts) {
  testsupport::TempFolder dir("kinds");
  // The kit refuses this one (a NUL in a part's header, which repair leaves
  // in the body); the lenient reader still converts it.
  testsupport::WriteFileBytes(dir / "loose.eml", std::string("Subject: loose\nContent-Type: multipart/mixed; boundary=b\n\n"
                                                             "--b\nX-A: a\0b\n\ntext\n--b--\n", 83));
  testsupport::WriteFileBytes(dir / "m.eml", Message("Line &amp; one", "<br>first<p>second"));
  EXPECT_TRUE(ConvertEml(W(dir / "loose.eml").c_str(), W(dir / "loose.html").c_str(), &kHtml, nullptr));
  // A successful fallback to the lenient reader still leaves the error text empty; "Recovered
  // message" in the page is what shows the fallback happened.
  EXPECT_STREQ(GetLastConvertError(), "");
  EXPECT_NE(testsupport::ReadFileBytes(dir / "loose.html").find("Recovered message"), std::string::npos);

  EXPECT_TRUE(ConvertEmlSimple(W(dir / "m.eml").c_str(), W(dir / "m.txt").c_str(), 2, nullptr));

  // A PDF without a renderer: none given, none found.
  {
    // The variable is cleared for this block only, and an empty renderer path counts as none
    // given, so neither route finds wkhtmltopdf.
    testsupport::ScopedEnv none("VARNEL_WKHTMLTOPDF", nullptr);
    EXPECT_FALSE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.pdf").c_str(), &kPdf, L""));
    EXPECT_STREQ(GetLastConvertError(), "wkhtmltopdf path not configured.");
  }
  // Header values are not HTML-decoded in the text export: the subject's "&amp;" stays as written.
  EXPECT_NE(testsupport::ReadFileBytes(dir / "m.txt").find("Subject: Line &amp; one\n"), std::string::npos);

  EXPECT_FALSE(ConvertHtmlFile(W(dir / "missing.html").c_str(), W(dir / "x.txt").c_str(), &kText, nullptr));
  EXPECT_STREQ(GetLastConvertError(), "Cannot read HTML for text export.");

  // Reading the sender or subject never touches the thread's error text.
  wchar_t buffer[64];
  // The error text checked next is still the one left by the ConvertHtmlFile call above, which
  // shows the getter leaves it alone.
  EXPECT_FALSE(GetEmlSubject(W(dir / "none.eml").c_str(), buffer, 64));
  EXPECT_STREQ(GetLastConvertError(), "Cannot read HTML for text export.");
  // A buffer of one element holds only the terminator: the call still succeeds and gives an empty
  // string.
  EXPECT_TRUE(GetEmlSender(W(dir / "m.eml").c_str(), buffer, 1));
  EXPECT_EQ(std::wstring(buffer), L"");
  // With five elements the sender is cut to four characters plus the terminator, and the call
  // still reports success.
  EXPECT_TRUE(GetEmlSender(W(dir / "m.eml").c_str(), buffer, 5));
  EXPECT_EQ(std::wstring(buffer), L"Ann ");
  EXPECT_TRUE(GetEmlSubject(W(dir / "m.eml").c_str(), buffer, 64));
  EXPECT_EQ(std::wstring(buffer), L"Line &amp; one");
  // loose.eml does carry a Subject line, yet the getter fails on it; only the conversion falls
  // back to the lenient page.
  EXPECT_FALSE(GetEmlSubject(W(dir / "loose.eml").c_str(), buffer, 64));

  EXPECT_FALSE(ConvertEmlBatch(nullptr, 1, L"/x", &kHtml, nullptr));
  EXPECT_STREQ(GetLastConvertError(), "Invalid batch arguments.");
}

// Hostile and broken messages: each gives a page, the lenient page or the
// reader's error, with work in proportion to its size.
TEST(EmlConvert, HostileMessagesGiveAPageOrAnError) {
  const std::string from = "From: <a@x.org>\n";
  const std::string mixed = from + "Content-Type: multipart/mixed; boundary=b\n\n";
  std::string binary;
  // 7919 is odd, so each run of 256 steps hits every byte value, NUL included, sixteen times over
  // the 4096 bytes.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  std::string deep = from;
  // Each level opens a new boundary and none is ever closed, so the parser meets 10,000 nested
  // multiparts.
  for (int i = 0; i < 10000; ++i) deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  std::string headers = from;
  for (int i = 0; i < 100000; ++i) headers += "X-Header-" + std::to_string(i) + ": value\n";
  std::string inlineParts = from + "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/html\n\n<img src=\"cid:p9999\">\n";
  // Only the last Content-ID, p9999, is referenced, and each part's body is the single byte "X",
  // which shows up in the page as the base64 "WA==".
  for (int i = 0; i < 10000; ++i) inlineParts += "--b\nContent-Type: image/png\nContent-ID: <p" + std::to_string(i) + ">\n\nX\n";
  inlineParts += "--b--\n";
  struct Case {
    const char* what;
    std::string text;
    std::string shown;  // in the HTML output
  };
  const Case cases[] = {
      {"binary with NULs", binary, "<table"},
      {"no blank line", from + "Subject: only headers", "only headers"},
      {"10 MiB header line", from + "Subject: " + std::string(10 << 20, 'h') + "\n\nbody", "hhhh"},
      {"100,000 headers", headers + "\nbody-after-headers", "body-after-headers"},
      {"nesting 10,000 deep", deep, "Recovered message"},
      {"empty boundary", from + "Content-Type: multipart/mixed; boundary=\"\"\n\n--\ntext\n", "<table"},
      {"never closed", mixed + "--b\nContent-Type: text/plain\n\nopen part", "open part"},
      {"no delimiter at all", mixed + "just text", "<table"},
      {"broken base64 and quoted-printable",
       mixed + "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n!!!aGVs*bG8=\n--b\n"
               "Content-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n<p>a=ZZb=\n</p>\n--b--\n",
       "<p>a=ZZb</p>"},
      {"unknown charset", from + "Content-Type: text/plain; charset=x-unknown-42\n\nplain words", "plain words"},
      {"UTF-16 body", from + "Content-Type: text/plain; charset=utf-16\n\n\xFF\xFEh\0i\0", "<pre"},
      {"Content-ID with quotes and <", mixed + "--b\nContent-Type: image/png\nContent-ID: <\"a<b\">\n\nX\n--b--\n", "<table"},
      {"names with ../", mixed + "--b\nContent-Type: image/png; name=\"../../x.png\"\nContent-Disposition: attachment\n\nX\n--b--\n",
       "<li>../../x.png</li>"},
      {"10,000 inline parts", inlineParts, "<img src=\"data:image/png;base64,WA==\">"},
  };
  testsupport::TempFolder dir("hostile");
  for (const Case& c : cases) {
    testsupport::WriteFileBytes(dir / "m.eml", c.text);
    // Removed first so a page that matches must come from this case and not from the previous one.
    fs::remove(dir / "m.html");
    // The counter covers every thread of the process, so the difference also includes anything
    // other threads allocated meanwhile.
    const uint64_t before = testing::AllocatedBytes();
    EXPECT_TRUE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.html").c_str(), &kHtml, nullptr))
        << c.what << ": " << GetLastConvertError();
    // The work stays linear: a few dozen copies of the message at most (a
    // 10 MiB header line takes some 24, the 10,000 inline parts some 60),
    // where copying it again for each line or part would take thousands.
    // How long it takes is the e-mail benchmark's to say.
    EXPECT_LE(testing::AllocatedBytes() - before, 100 * c.text.size() + (1u << 20)) << c.what;
    // Worked bound: the 4096-byte binary case may allocate 409,600 plus 1,048,576 bytes; the fixed
    // MiB covers the small cases, whose costs do not grow with size.
    EXPECT_NE(testsupport::ReadFileBytes(dir / "m.html").find(c.shown), std::string::npos) << c.what;
  }
  // The attachment named "../../x.png" must not have been written outside the test folder.
  EXPECT_FALSE(fs::exists(dir.path() + "/../x.png"));
  EXPECT_EQ(JobFolders(), std::vector<std::string>{});

  testsupport::WriteFileBytes(dir / "empty.eml", "");
  // An empty file fails a single conversion with the generic read error; inside a combined batch
  // the same file is reported as "EML file is empty." instead.
  EXPECT_FALSE(ConvertEml(W(dir / "empty.eml").c_str(), W(dir / "e.html").c_str(), &kHtml, nullptr));
  EXPECT_STREQ(GetLastConvertError(), "Cannot read EML file.");
}

TEST(EmlConvert, HtmlOutputCarriesItsPictures) {
  testsupport::TempFolder dir("embed");
  testsupport::WriteFileBytes(dir / "m.eml",
                              "From: <a@x.org>\nContent-Type: multipart/related; boundary=b\n\n--b\n"
                              "Content-Type: text/html\n\n<img src=\"cid:logo\">\n--b\nContent-Type: image/png\n"
                              "Content-ID: <logo>\nContent-Transfer-Encoding: base64\n\nUE5HREFUQQ==\n--b--\n");
  ASSERT_TRUE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.html").c_str(), &kHtml, nullptr));
  // The Content-ID is resolved and the part's base64 is embedded unchanged as a data URL, so the
  // HTML needs no folder of pictures beside it.
  EXPECT_NE(testsupport::ReadFileBytes(dir / "m.html").find("<img src=\"data:image/png;base64,UE5HREFUQQ==\">"),
            std::string::npos);
}

TEST(EmlConvert, BatchFileByFileAndCombined) {
  testsupport::TempFolder dir("batch");
  const std::string exe = WriteStandIn(dir.path());
  testsupport::WriteFileBytes(dir / "a.eml", Message("first", "one"));
  testsupport::WriteFileBytes(dir / "b.eml", "From: <a@x.org>\nContent-Type: multipart/related; boundary=b\n\n--b\n"
                                             "Content-Type: text/html\n\n<img src=\"cid:p\">\n--b\nContent-Type: image/gif\n"
                                             "Content-ID: <p>\n\nGIF89a\n--b--\n");
  // Empty, and named with HTML specials, for the escaped error entry checked later.
  testsupport::WriteFileBytes(dir / "bad<b>.eml", "");
  fs::create_directories(dir / "out");
  const std::vector<std::wstring> paths{W(dir / "a.eml"), W(dir / "b.eml")};
  const wchar_t* list[] = {paths[0].c_str(), paths[1].c_str()};
  const EmlConvertOptions perFile{1, 2, 1};
  // File-by-file outputs take their names from MakeOutputPath, so a.eml and b.eml give a.html and
  // b.html in the folder.
  ASSERT_TRUE(ConvertEmlBatch(list, 2, W(dir / "out").c_str(), &perFile, nullptr));
  EXPECT_TRUE(fs::exists(dir / "out/a.html"));
  EXPECT_TRUE(fs::exists(dir / "out/b.html"));

  const wchar_t* withNull[] = {paths[0].c_str(), nullptr, paths[1].c_str()};
  // File-by-file mode rejects the list as a whole when any entry is null.
  EXPECT_FALSE(ConvertEmlBatch(withNull, 3, W(dir / "out").c_str(), &perFile, nullptr));
  EXPECT_STREQ(GetLastConvertError(), "Null path in batch.");

  // Combined: the third letter's assets are named m2_ though the second entry is null.
  const EmlConvertOptions combined{0, 1, 1};
  // The same list with a null entry is accepted in combined mode: null entries are skipped but
  // keep their index.
  ASSERT_TRUE(ConvertEmlBatch(withNull, 3, W(dir / "all.pdf").c_str(), &combined, W(exe).c_str()))
      << GetLastConvertError();
  // The assets listing the script wrote holds only b.eml's GIF, its name showing index 2.
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "assets"), "m2_asset_1.gif\n");
  EXPECT_NE(testsupport::ReadFileBytes(dir / "input.html").find("m2_asset_1.gif"), std::string::npos);
  // 600 bytes means the script's PDF passed the header-block check and was moved to all.pdf.
  EXPECT_EQ(fs::file_size(dir / "all.pdf"), 600u);

  // Entries that fail are shown escaped; all-null lists give the bare document.
  const std::wstring bad = W(dir / "bad<b>.eml");
  const wchar_t* badList[] = {bad.c_str()};
  const EmlConvertOptions combinedHtml{1, 1, 1};
  // A failing entry does not fail a combined batch; the call succeeds and the page carries the
  // error paragraph.
  ASSERT_TRUE(ConvertEmlBatch(badList, 1, W(dir / "bad.html").c_str(), &combinedHtml, nullptr));
  // Both the path's "<" and ">" and the reader's own message appear in the paragraph, the path
  // escaped.
  EXPECT_NE(testsupport::ReadFileBytes(dir / "bad.html")
                .find("<p class=\"eml-error\">Could not parse: " + dir.path() + "/bad&lt;b&gt;.eml - EML file is empty.</p>"),
            std::string::npos);
  const wchar_t* nulls[] = {nullptr, nullptr};
  ASSERT_TRUE(ConvertEmlBatch(nulls, 2, W(dir / "empty.html").c_str(), &combinedHtml, nullptr));
  const std::string empty = testsupport::ReadFileBytes(dir / "empty.html");
  EXPECT_EQ(empty.rfind("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Combined emails</title><style>", 0), 0u);
  // The last 76 bytes are the end of the style sheet and an empty body, so nothing was written for
  // either null entry.
  EXPECT_EQ(empty.substr(empty.size() - 76),
            ".eml-error{color:#a00;font-style:italic;}</style></head><body></body></html>");
}

TEST(EmlConvert, PdfInputsAndNonAsciiOutput) {
  testsupport::TempFolder dir("pdfpaths");
  const std::string exe = WriteStandIn(dir.path());
  testsupport::WriteFileBytes(dir / "page.HTM", "<p>x</p>");
  testsupport::WriteFileBytes(dir / "page.xhtml", "<p>x</p>");
  // Every input goes through a copy without remote addresses in the job
  // folder; one from elsewhere keeps its own folder as base.
  for (const char* name : {"page.HTM", "page.xhtml"}) {
    // An upper-case .HTM and an .xhtml input are both accepted as HTML.
    ASSERT_TRUE(ConvertHtmlFile(W(dir / name).c_str(), W(dir / "a.pdf").c_str(), &kPdf, W(exe).c_str()));
    const std::string input = testsupport::ReadFileBytes(dir / "input");
    // The script wrote the path with a newline after it, which the substr drops before taking the
    // file name.
    EXPECT_EQ(fs::path(input.substr(0, input.size() - 1)).filename(), "wkhtml_in.html");
    EXPECT_EQ(fs::path(input).parent_path().filename().string().rfind("job_", 0), 0u);
    // The base points at the input's own folder, with a trailing slash, so the copy's relative
    // references still resolve there.
    EXPECT_NE(testsupport::ReadFileBytes(dir / "input.html").find("<base href=\"file://" + dir.path() + "/\">"),
              std::string::npos);
  }

  testsupport::WriteFileBytes(dir / "m.eml", Message("x", "y"));
  // A non-ASCII output path goes through the wide API and must be created under that exact UTF-8
  // name.
  ASSERT_TRUE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "r\u00e9sum\u00e9.pdf").c_str(), &kPdf, W(exe).c_str()));
  EXPECT_EQ(fs::file_size(dir / "r\u00e9sum\u00e9.pdf"), 600u);
  EXPECT_EQ(JobFolders(), std::vector<std::string>{});
}

// Eight threads at once, half of them failing: each gets its own PDF and its
// own error text.
TEST(EmlConvert, ConcurrentConversionsKeepApart) {
  testsupport::TempFolder dir("threads");
  std::vector<std::string> errors(8);
  std::vector<bool> results(8);
  for (int i = 0; i < 8; ++i) {
    // Only even-numbered files are written; the odd threads convert missing files and must fail.
    if (i % 2 == 0) testsupport::WriteFileBytes(dir / ("m" + std::to_string(i) + ".eml"), Message("Subject-" + std::to_string(i), "Body-" + std::to_string(i)));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::wstring in = W(dir / ("m" + std::to_string(i) + ".eml"));
      const std::wstring out = W(dir / ("m" + std::to_string(i) + ".pdf"));
      // The error text is read right after the call in the same thread, since each thread keeps
      // its own.
      results[i] = ConvertEml(in.c_str(), out.c_str(), &kPdf, W(RealWkhtmltopdf()).c_str());
      errors[i] = GetLastConvertError();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 1) {
      EXPECT_FALSE(results[i]);
      EXPECT_EQ(errors[i], "Cannot read EML file.") << i;
      continue;
    }
    ASSERT_TRUE(results[i]) << errors[i];
    EXPECT_EQ(errors[i], "");
    const std::string text = testing::RunOutput("pdftotext " + dir / ("m" + n + ".pdf") + " -");
    EXPECT_NE(text.find("Subject-" + n), std::string::npos) << text;
    EXPECT_NE(text.find("Body-" + n), std::string::npos) << text;
    EXPECT_NE(text.find("Ann <ann@x.org>"), std::string::npos) << text;
    // The day is printed zero-padded even though the message's Date has "5".
    EXPECT_NE(text.find("Tue, 05 Mar 2024 14:07:09 +0000"), std::string::npos) << text;
    // No thread's PDF may show another thread's body, which would mean shared job folders or
    // shared state.
    for (int j = 0; j < 8; j += 2) {
      if (j != i) {
        EXPECT_EQ(text.find("Body-" + std::to_string(j)), std::string::npos);
      }
    }
  }
  EXPECT_EQ(JobFolders(), std::vector<std::string>{});
}

TEST(EmlConvert, CombinedPdfHasOnePagePerLetter) {
  testsupport::TempFolder dir("combined");
  std::vector<std::wstring> paths;
  for (int i = 0; i < 3; ++i) {
    testsupport::WriteFileBytes(dir / ("m" + std::to_string(i) + ".eml"), Message("Letter " + std::to_string(i), "text"));
    paths.push_back(W(dir / ("m" + std::to_string(i) + ".eml")));
  }
  const wchar_t* list[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
  const EmlConvertOptions combined{0, 1, 1};
  // The renderer named by the variable, as the search finds it.
  testsupport::ScopedEnv renderer("VARNEL_WKHTMLTOPDF", RealWkhtmltopdf());
  ASSERT_TRUE(ConvertEmlBatch(list, 3, W(dir / "all.pdf").c_str(), &combined, nullptr)) << GetLastConvertError();
  const std::string info = testing::RunOutput("pdfinfo " + dir / "all.pdf");
  // Three letters give three pages, so each letter starts on a new page.
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
}

// The text export is text: one header a line, no style sheet, entities
// read, blocks on lines of their own, a body of another charset read right.
TEST(EmlConvert, TextExportIsText) {
  testsupport::TempFolder dir("text");
  testsupport::WriteFileBytes(
      dir / "m.eml",
      "From: =?UTF-8?B?0JDQu9C10LrRgdCw0L3QtNGA0LA=?= <a@x.org>\nTo: b@x.org\nSubject: a < b & c\n"
      "Date: Tue, 5 Mar 2024 14:07:09 +0000\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: text/html; charset=gb2312\n\n<html><head><style>p{color:red}</style>"
      "<script>x=1</script></head><body><p>\xD6\xD0\xCE\xC4 &lt;tag&gt; &amp;&nbsp;more</p><div>second block</div>"
      "</body></html>\n--b\nContent-Type: application/pdf; name=r.pdf\n\nPDF\n--b--\n");
  ASSERT_TRUE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.txt").c_str(), &kText, nullptr)) << GetLastConvertError();
  // Headers come out in the order From, Date, To, Subject whatever their order in the message; a
  // bare To address gains angle brackets; GB2312 bytes are re-encoded as UTF-8; &nbsp; becomes
  // U+00A0 rather than a plain space; style and script contents are dropped; the subject's "<" and
  // "&" stay as written.
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "m.txt"),
            "From: \xD0\x90\xD0\xBB\xD0\xB5\xD0\xBA\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB0 <a@x.org>\n"
            "Date: Tue, 05 Mar 2024 14:07:09 +0000\nTo: <b@x.org>\nSubject: a < b & c\n\n"
            "\xE4\xB8\xAD\xE6\x96\x87 <tag> &\xC2\xA0more\n\nsecond block\nAttachments:\n- r.pdf\n");
}

// A body's own meta refresh never replaces the message: the PDF shows the
// header block and the text, alone and as one letter of three.
TEST(EmlConvert, MetaRefreshNeverReplacesThePdf) {
  testsupport::TempFolder dir("refresh");
  const std::string refresh =
      "From: Ann <ann@x.org>\nTo: bob@x.org\nSubject: Moving on\nContent-Type: text/html\n\n"
      "<html><head><meta http-equiv=\"refresh\" content=\"0; url=http://refresh.test/away\"></head>"
      "<body><p>Stay here</p></body></html>\n";
  testsupport::WriteFileBytes(dir / "r.eml", refresh);
  ASSERT_TRUE(ConvertEml(W(dir / "r.eml").c_str(), W(dir / "r.pdf").c_str(), &kPdf, W(RealWkhtmltopdf()).c_str()))
      << GetLastConvertError();
  // pdftotext reads the PDF the real renderer made, so this checks what is actually drawn.
  const std::string text = testing::RunOutput("pdftotext " + dir / "r.pdf -");
  EXPECT_NE(text.find("Moving on"), std::string::npos) << text;
  EXPECT_NE(text.find("Stay here"), std::string::npos) << text;
  // That text would mean the renderer followed the refresh to the unreachable address.
  EXPECT_EQ(text.find("Failed to load"), std::string::npos) << text;

  testsupport::WriteFileBytes(dir / "a.eml", Message("First letter", "one"));
  testsupport::WriteFileBytes(dir / "c.eml", Message("Third letter", "three"));
  const std::vector<std::wstring> paths{W(dir / "a.eml"), W(dir / "r.eml"), W(dir / "c.eml")};
  const wchar_t* list[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
  const EmlConvertOptions combined{0, 1, 1};
  // The refreshing letter sits in the middle, where following its refresh could replace the other
  // two letters as well.
  ASSERT_TRUE(ConvertEmlBatch(list, 3, W(dir / "all.pdf").c_str(), &combined, W(RealWkhtmltopdf()).c_str()))
      << GetLastConvertError();
  const std::string all = testing::RunOutput("pdftotext " + dir / "all.pdf -");
  for (const char* shown : {"First letter", "Moving on", "Stay here", "Third letter"}) {
    EXPECT_NE(all.find(shown), std::string::npos) << shown << "\n" << all;
  }
}

// A PDF that does not show the message's header block (the renderer drew
// an error page, or another page) fails the call; so does a combined PDF
// that shows fewer header blocks than it has letters.
TEST(EmlConvert, PdfWithoutTheHeaderBlockFails) {
  testsupport::TempFolder dir("noheader");
  const std::string exe = WriteStandIn(dir.path());
  testsupport::WriteFileBytes(dir / "m.eml", Message("x", "y"));
  const std::pair<const char*, bool> cases[] = {
      {"Failed to load URL http://refresh.test/", false},
      {"From Ann", true},
      {"", false},
  };
  // A failure leaves the file that was at the output path, or none; the
  // wrong PDF never takes its place.
  for (const bool earlier : {true, false}) {
    for (const auto& [shown, ok] : cases) {
      fs::remove(dir / "m.pdf");
      if (earlier) testsupport::WriteFileBytes(dir / "m.pdf", "earlier");
      // The script copies marked.pdf at run time, so each case's PDF shows only that case's text.
      testsupport::WriteFileBytes(dir / "marked.pdf", MarkedPdf(shown));
      EXPECT_EQ(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.pdf").c_str(), &kPdf, W(exe).c_str()), ok) << shown;
      EXPECT_STREQ(GetLastConvertError(), ok ? "" : "The PDF does not show the message's header block.") << shown;
      if (ok) {
        // On success the output holds exactly the renderer's PDF.
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "m.pdf"), MarkedPdf(shown));
      } else if (earlier) {
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "m.pdf"), "earlier") << shown;
      } else {
        EXPECT_FALSE(fs::exists(dir / "m.pdf")) << shown;
      }
    }
  }
  // One "From" in a PDF for two letters is one header block too few.
  testsupport::WriteFileBytes(dir / "marked.pdf", MarkedPdf("From one letter only"));
  const std::vector<std::wstring> paths{W(dir / "m.eml"), W(dir / "m.eml")};
  const wchar_t* list[] = {paths[0].c_str(), paths[1].c_str()};
  const EmlConvertOptions combined{0, 1, 1};
  EXPECT_FALSE(ConvertEmlBatch(list, 2, W(dir / "all.pdf").c_str(), &combined, W(exe).c_str()));
  EXPECT_STREQ(GetLastConvertError(), "The PDF does not show the message's header block.");
  // A failed combined PDF leaves no output at all.
  EXPECT_FALSE(fs::exists(dir / "all.pdf"));

  // A renderer that writes half a PDF and fails leaves the earlier file too.
  const std::string halfway = dir / "halfway";
  // The script writes the first 400 of marked.pdf's bytes to its output path, then exits 1.
  testsupport::WriteFileBytes(halfway, "#!/bin/sh\nfor a in \"$@\"; do out=$a; done\n"
                                       "head -c 400 \"" + (dir / "marked.pdf") + "\" > \"$out\"\nexit 1\n");
  fs::permissions(halfway, fs::perms::owner_all);
  testsupport::WriteFileBytes(dir / "m.pdf", "earlier");
  EXPECT_FALSE(ConvertEml(W(dir / "m.eml").c_str(), W(dir / "m.pdf").c_str(), &kPdf, W(halfway).c_str()));
  // m.pdf still reading "earlier" shows the renderer was not writing into the output path itself.
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "m.pdf"), "earlier");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // Whatever partial file was used beside the output is gone after the failure.
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace emlconv
