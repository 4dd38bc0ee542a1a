// Promotions against a loopback promotion server.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "app/settings.h"
#include "online/links.h"
#include "online/promo.h"
#include "online/tests/loopback_server.h"
#include "online/tests/online_test_support.h"
#include "online/web_page.h"
#include "platform/known_folders.h"

namespace online {
namespace {

namespace fs = std::filesystem;
using onlinetest::Hex;

// Tests CPromo against a LoopbackServer standing in for the promotion service. The fixture points
// the maker's promotion URL at the server and TMPDIR at a folder of its own, where pictures are
// expected under names starting with "bxpromo". Reply scripts the promos.php answer as raw bytes,
// optionally with further routes, and RequestsTo counts recorded requests by path prefix. The
// tests cover reply parsing, picture extensions and ids, downloading and reusing a picture, failed
// downloads that leave no picture, availability against blocked ids, blocking, and which links
// OpenLink passes to the page launcher.
std::string TempFolder() { return platform::PrivateTempFolder() + "/"; }

// The path a picture is expected at: the private temporary folder, a slash, then the name, as wide
// text.
std::wstring PicturePath(const std::string& name) { return platform::Utf8ToWide(TempFolder() + name); }

// Each test has a temporary folder of its own, since tests run in parallel
// processes and a picture of another test would count as downloaded.
class PromoTest : public ::testing::Test {
 protected:
  // rfind with position 0 is a starts-with test. Every "bxpromo" entry goes, so each row of a
  // table starts without a picture left by the row before.
  void RemovePictures() {
    for (const auto& entry : fs::directory_iterator(platform::PrivateTempFolder())) {
      if (entry.path().filename().string().rfind("bxpromo", 0) == 0) fs::remove(entry.path());
    }
  }

  // The promotion service answers `reply` (raw bytes).
  void Reply(const std::string& reply, const std::string& more = "") {
    // Builds {"/actions/promos.php":[{"body_hex":"…"}]…}, so `more` must begin with a comma and be
    // whole "path":[…] members. Hex lets any bytes through without JSON escaping; for example,
    // "7|" becomes "377c".
    server_.SetRoutes(R"({"/actions/promos.php":[{"body_hex":")" + Hex(reply) + "\"}]" + more + "}");
  }

  size_t RequestsTo(const std::string& path) const {
    size_t n = 0;
    // A prefix test, so requests carrying a query string still count toward their path.
    for (const auto& r : server_.Requests()) n += r.path.rfind(path, 0) == 0 ? 1 : 0;
    return n;
  }

  // Members are built in declaration order: tmpEnv_ needs tmp_'s path and promoServer_ needs
  // server_'s origin. They are destroyed in reverse, so the promotion URL is restored before the
  // server stops.
  testsupport::TempFolder tmp_{"promo"};
  testsupport::ScopedEnv tmpEnv_{"TMPDIR", tmp_.path()};
  onlinetest::LoopbackServer server_;
  onlinetest::ScopedMakerValue promoServer_{app::MakerValue::kPromoUrl, server_.Origin()};
};

TEST_F(PromoTest, RepliesAreReadAsTheServiceWritesThem) {
  struct Row {
    const char* label;
    std::string reply;
    bool parsed;
    int32_t id;
    std::wstring html, button, image, link, path;  // path: name in the temporary folder, or "" for none
  };
  const std::wstring html = L"We recommend!<br>Click the download and install now button to learn the features and functions";
  const std::wstring button = L"Download and install";
  // Empty fields are skipped, so fields shift ("42||Get it" reads "Get it" as the HTML) and "|||"
  // has no fields at all. Fewer than four fields fail, but the fields read before the failure are
  // kept, as in the "three fields" row. The default HTML and button text remain otherwise. The
  // picture path is "bxpromo", the id, then the extension.
  const std::vector<Row> rows = {
      {"five fields", "42|Hello|Get it|http://img.example/pic.png|http://page.example/", true, 42, L"Hello", L"Get it",
       L"http://img.example/pic.png", L"http://page.example/", L"bxpromo42.png"},
      {"empty HTML field skipped", "42||Get it|pic.png|page", true, 42, L"Get it", L"pic.png", L"page", L"",
       L"bxpromo42"},
      {"one field", "7|", false, 7, html, button, L"", L"", L""},
      {"four fields", "7|Hi|Go|pic.jpg", true, 7, L"Hi", L"Go", L"pic.jpg", L"", L"bxpromo7.jpg"},
      {"three fields", "7|Hi|Go", false, 7, L"Hi", L"Go", L"", L"", L""},
      {"extra fields ignored", "|1|a|b|c.gif|d|e", true, 1, L"a", L"b", L"c.gif", L"d", L"bxpromo1.gif"},
      {"only separators", "|||", false, 0, html, button, L"", L"", L""},
      {"9,999 separators", std::string(9999, '|'), false, 0, html, button, L"", L"", L""},
      {"over 9,999 characters", "1|a|b|c|\n" + std::string(4000, 'x') + "\n" + std::string(4000, 'y') + "\n" +
                                    std::string(4000, 'z'),
       false, 0, html, button, L"", L"", L""},
      {"no separator", "42 Hello", false, 0, html, button, L"", L"", L""},
      {"empty reply", "", false, 0, html, button, L"", L"", L""},
      {"id saturates", "99999999999|a|b|c", true, INT32_MAX, L"a", L"b", L"c", L"", L"bxpromo2147483647"},
      {"id with blanks, sign and tail", " \t-12abc|a|b|c.PNG", true, -12, L"a", L"b", L"c.PNG", L"",
       L"bxpromo-12.PNG"},
      {"traversal in the picture address", "5|a|b|http://x.example/pic.png/../../x|l", true, 5, L"a", L"b",
       L"http://x.example/pic.png/../../x", L"l", L"bxpromo5"},
  };
  // A fresh CPromo per row against that row's reply. Load only reads the reply, so loaded stays
  // false and no picture is fetched.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Reply(row.reply);
    CPromo promo;
    EXPECT_EQ(promo.Load(), row.parsed);
    EXPECT_FALSE(promo.loaded);
    EXPECT_EQ(promo.id, row.id);
    EXPECT_EQ(promo.htmlText, row.html);
    EXPECT_EQ(promo.buttonText, row.button);
    EXPECT_EQ(promo.imageUrl, row.image);
    EXPECT_EQ(promo.linkUrl, row.link);
    EXPECT_EQ(promo.imagePath, row.path.empty() ? L"" : PicturePath(platform::WideToUtf8(row.path)));
  }
  // The first request, from the first row, must carry the query that BuildLinkQuery gives for
  // "load_promo".
  const std::string path = server_.Requests().front().path;
  EXPECT_EQ(platform::Utf8ToWide(path), L"/actions/promos.php?" + BuildLinkQuery(L"load_promo"));
}

// Only the URL's path gives the extension: the query and fragment are ignored and case is kept, as
// in ".JPEG". The result is empty when the last segment is "..", when the dot is in a folder name,
// when nothing follows the dot, or when the extension is too long or has a character other than an
// ASCII letter or digit.
TEST(PromoPicture, ExtensionComesFromThePathOnly) {
  const struct {
    std::wstring url, extension;
  } rows[] = {
      {L"http://h.example/pic.png", L".png"},
      {L"https://h.example/a/b.JPEG?x=1.exe#y.sh", L".JPEG"},
      {L"pic.webp", L".webp"},
      {L"pic.png/../../x", L""},
      {L"..", L""},
      {L"", L""},
      {L"../../etc/x.png/..", L""},
      {L"http://h.example", L""},
      {L"http://h.example/dir.d/file", L""},
      {L"http://h.example/x.toolongext", L""},
      {L"http://h.example/x.p-g", L""},
      {L"http://h.example/x.p\u00E9", L""},
      {L"http://h.example/x.", L""},
  };
  for (const auto& row : rows) EXPECT_EQ(PromoPictureExtension(row.url), row.extension) << platform::WideToUtf8(row.url);
}

// Read as _wtoi reads: leading blanks and a sign are accepted, digits stop at the first non-digit,
// no digits give 0, and values beyond int32 clamp to INT32_MIN or INT32_MAX.
TEST(PromoPicture, IdsReadAsWtoi) {
  EXPECT_EQ(ParsePromoId(L"42"), 42);
  EXPECT_EQ(ParsePromoId(L"  +7x"), 7);
  EXPECT_EQ(ParsePromoId(L"x7"), 0);
  EXPECT_EQ(ParsePromoId(L"-2147483648"), INT32_MIN);
  EXPECT_EQ(ParsePromoId(L"-99999999999999999999999"), INT32_MIN);
  EXPECT_EQ(ParsePromoId(L"2147483648"), INT32_MAX);
}

TEST_F(PromoTest, DownloadKeepsThePictureAndReusesIt) {
  // The eight-byte PNG signature followed by 3000 bytes of 0x01, so the comparison checks the
  // bytes stored on disk exactly.
  const std::string picture = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, '\x01');
  Reply("42|Hello|Get it|" + server_.Url("/pic.png") + "|https://page.example/",
        R"(,"/pic.png":[{"body_hex":")" + Hex(picture) + "\"}]");
  CPromo promo;
  ASSERT_TRUE(promo.Download());
  EXPECT_TRUE(promo.loaded);
  EXPECT_EQ(testsupport::ReadFileBytes(platform::WideToUtf8(promo.imagePath)), picture);
  // A second download fetches the reply again but finds the picture on disk.
  ASSERT_TRUE(promo.Download());
  EXPECT_EQ(RequestsTo("/actions/promos.php"), 2u);
  EXPECT_EQ(RequestsTo("/pic.png"), 1u);
}

// Each row must fail without leaving a "bxpromo" file. The rows are a 404, a body of 16 × 720,896
// = 11,534,336 bytes (11 MiB), a file: address, loopback port 1, and a Content-Length of 5000 with
// far fewer bytes sent before the connection ends.
TEST_F(PromoTest, FailedPictureDownloadsLeaveNoFile) {
  const struct {
    const char* label;
    std::string image;
    std::string route;
  } rows[] = {
      {"404", "/missing.png", R"([{"status":404,"body":"none"}])"},
      {"11 MiB", "/huge.png", R"([{"repeat":["0123456789abcdef",720896]}])"},
      {"file address", "file:///etc/hostname", ""},
      {"no picture server", "http://127.0.0.1:1/x.png", ""},
      {"broken transfer", "/broken.png",
       R"([{"raw":"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nonly a part"}])"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    RemovePictures();
    // An image starting with "/" is a route on this server and becomes a full URL with its own
    // route. The other images are used as written, with no route added.
    const bool local = row.image[0] == '/';
    Reply("9|a|b|" + (local ? server_.Url(row.image) : row.image) + "|c",
          row.route.empty() ? "" : ",\"" + row.image + "\":" + row.route);
    CPromo promo;
    EXPECT_FALSE(promo.Download());
    EXPECT_FALSE(promo.loaded);
    for (const auto& entry : fs::directory_iterator(platform::PrivateTempFolder())) {
      EXPECT_NE(entry.path().filename().string().rfind("bxpromo", 0), 0u) << entry.path();
    }
  }
}

// IsAvailable fetches the reply twice, and the routes answer 5 and then 6. The id left is 6, the
// one the block check saw.
TEST_F(PromoTest, AvailabilityFetchesTwiceAndHonoursBlocks) {
  const testsupport::TempFolder config("config");
  const testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path());
  app::Settings settings;
  server_.SetRoutes(R"({"/actions/promos.php":[{"body":"5|a|b|c.png|d"},{"body":"6|a|b|c.png|d"}]})");
  CPromo promo(settings);
  EXPECT_TRUE(promo.IsAvailable());
  EXPECT_EQ(promo.id, 6);  // the block test read the second reply
  EXPECT_EQ(RequestsTo("/actions/promos.php"), 2u);

  // With [3, 6] id 6 is blocked. Once slot 1 is 0, the list ends after 3, so the 6 in slot 2 no
  // longer counts.
  settings.blockedPromos[0] = 3;
  settings.blockedPromos[1] = 6;
  EXPECT_FALSE(CPromo(settings).IsAvailable());
  settings.blockedPromos[1] = 0;
  settings.blockedPromos[2] = 6;  // behind the end of the list
  EXPECT_TRUE(CPromo(settings).IsAvailable());

  // "7|" does not parse, so neither IsAvailable nor Download succeeds; a status 500 is likewise
  // not available.
  Reply("7|");
  EXPECT_FALSE(CPromo(settings).IsAvailable());
  CPromo failed(settings);
  EXPECT_FALSE(failed.Download());
  server_.SetRoutes(R"({"/actions/promos.php":[{"status":500}]})");
  EXPECT_FALSE(CPromo(settings).IsAvailable());
}

TEST_F(PromoTest, BlockStoresTheIdOnceAndDeletesThePicture) {
  const testsupport::TempFolder config("config");
  const testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path());
  Reply("42|Hello|Get it|" + server_.Url("/pic.png") + "|l", R"(,"/pic.png":[{"body":"picture"}])");
  // Reads the settings afresh from the store under XDG_CONFIG_HOME, to see what Block saved rather
  // than the in-memory record.
  auto stored = [] {
    app::Settings reread;
    reread.Load();
    return reread.blockedPromos;
  };

  app::Settings settings;
  // Load alone does not count as downloaded, so Block leaves the list unchanged.
  CPromo notLoaded(settings);
  ASSERT_TRUE(notLoaded.Load());
  notLoaded.Block();  // not downloaded: nothing happens
  EXPECT_EQ(settings.blockedPromos[0], 0);

  settings.blockedPromos[0] = 5;
  CPromo promo(settings);
  ASSERT_TRUE(promo.Download());
  const std::string picture = platform::WideToUtf8(promo.imagePath);
  // Appends 42 in the first free slot after 5, saves the list (reread as slot 1 = 42), and deletes
  // the picture.
  promo.Block();
  EXPECT_EQ(settings.blockedPromos[0], 5);
  EXPECT_EQ(settings.blockedPromos[1], 42);
  EXPECT_EQ(stored()[1], 42);
  EXPECT_FALSE(fs::exists(picture));

  // Already blocked: list and picture stay.
  ASSERT_TRUE(promo.Download());
  ASSERT_TRUE(fs::exists(picture));
  promo.Block();
  EXPECT_EQ(settings.blockedPromos[2], 0);
  EXPECT_TRUE(fs::exists(picture));

  // Every slot taken by other ids: nothing stored or saved, the picture goes.
  app::Settings full;
  // Fills every slot with ids from 1000 up, so slot 499 holds 1499. Block finds no free slot and
  // saves nothing, so the stored slot 2 is still 0 from the earlier save.
  for (size_t i = 0; i < full.blockedPromos.size(); ++i) full.blockedPromos[i] = static_cast<int32_t>(1000 + i);
  CPromo crowded(full);
  ASSERT_TRUE(crowded.Download());
  crowded.Block();
  EXPECT_EQ(full.blockedPromos[499], 1499);
  EXPECT_EQ(stored()[2], 0);
  EXPECT_FALSE(fs::exists(picture));
}

TEST(PromoLink, OpensOnlyWebAddresses) {
  std::vector<std::wstring> opened;
  // The launcher records instead of opening. It is reset before `opened` is checked, so nothing
  // keeps a reference to the vector once the test ends.
  SetPageLauncherForTesting([&opened](const std::wstring& url) {
    opened.push_back(url);
    return true;
  });
  CPromo promo;
  // Empty, file:, mailto:, javascript: and sms: links are refused; only the https address reaches
  // the launcher.
  for (const wchar_t* link : {L"", L"file:///etc/passwd", L"mailto:a@b.example", L"javascript:x", L"sms:1"}) {
    promo.linkUrl = link;
    EXPECT_FALSE(promo.OpenLink());
  }
  promo.linkUrl = L"https://page.example/deal";
  EXPECT_TRUE(promo.OpenLink());
  SetPageLauncherForTesting({});
  EXPECT_EQ(opened, std::vector<std::wstring>{L"https://page.example/deal"});
}

}  // namespace
}  // namespace online
