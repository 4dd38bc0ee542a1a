/*
 * Converts one source picture per call and renders the Preview. ConvertOneItem builds the output
 * path with BuildOutputPath, lets the caller's protocol settle an existing file, checks the path
 * length and hands over to ProcessOneFile. ProcessOneFile picks one of three writers: ProcessPages
 * for TIFF to TIFF or GIF to GIF, ProcessJpeg for JPEG to JPEG without auto-rotation, and
 * ProcessSingle for everything else. Each writer reads all it needs from the source first. It then
 * edits and sizes the picture through ApplyImageSettings, which also writes the smart-crop and
 * not-smaller flags into the shared settings. Finally it saves to a temporary file beside the
 * output, copies the source's file times and renames the file into place with Commit.
 */
#include "picture/engine/picture_batch.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "picture/engine/edit_pipeline.h"
#include "picture/engine/exif.h"
#include "picture/engine/loader.h"
#include "picture/engine/target_size.h"
#include "picture/engine/work_files.h"
#include "picture/image_format.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {

namespace {

// A multi-page source is refused beyond these: each page is kept edited in
// memory until all are encoded together.
constexpr int kMaxPages = 1000;

std::string U8(const std::wstring& path) { return platform::NarrowPath(path); }

// Filled by SplitPath; folder + name + extension gives back the whole path.
struct PathParts {
  std::wstring folder;     // with its trailing '/', empty when none
  std::wstring name;       // without extension
  std::wstring extension;  // with its dot, empty when none
};

// Splits at the last '/', then at the last '.' of the file part. "a/b.tar.gz" gives "a/", "b.tar"
// and ".gz"; a file ".x" gives an empty name and the extension ".x".
PathParts SplitPath(const std::wstring& path) {
  PathParts p;
  const size_t slash = path.rfind(L'/');
  p.folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  const std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind(L'.');
  p.name = dot == std::wstring::npos ? file : file.substr(0, dot);
  p.extension = dot == std::wstring::npos ? std::wstring() : file.substr(dot);
  return p;
}

// Per character, under the current C locale.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// False only when the file cannot be opened or a read error sets badbit; an empty file gives true
// and no bytes.
bool ReadFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(U8(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A temporary file in the output's folder, so the final rename stays on one
// file system. Empty when none can be made.
std::string MakeTempBeside(const std::wstring& out) {
  const PathParts parts = SplitPath(out);
  // mkstemps replaces the six X's and keeps the extension after them, so the output's format can
  // still be told from the temporary name.
  std::string pattern = U8(parts.folder) + ".tamberlyn-XXXXXX" + U8(parts.extension);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  // The suffix length is counted in bytes of the narrowed text, the same text the pattern was
  // built from.
  const int fd = mkstemps(buffer.data(), static_cast<int>(U8(parts.extension).size()));
  if (fd < 0) return {};
  // Only the name is kept; the empty file stays on disk and is reopened by whoever writes it.
  close(fd);
  return buffer.data();
}

// Renames the finished temporary file over the output, giving it the mode a
// new file gets.
bool Commit(const std::string& temp, const std::wstring& out) {
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // mkstemps creates the file as 0600; this gives it 0666 minus the umask, e.g. 0644 under umask
  // 022.
  chmod(temp.c_str(), 0666 & ~mask);
  if (rename(temp.c_str(), U8(out).c_str()) != 0) {
    // The caller has already released its TempFile, so a failed rename must remove the temporary
    // file here.
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Unlinks its path when it goes out of scope, unless Release has handed the path on; an empty path
// deletes nothing.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
  std::string Release() { return std::exchange(path, std::string()); }
};

// Unit 0 is percent, so the flag is 1 only then; pixels (1) and KB (2) give 0.
uint8_t PercentOrZero(int unit) { return unit == 0 ? 1 : 0; }

// Truncates toward zero and lifts anything under 1 to 1: 0.4 gives 1, 3.9 gives 3.
int32_t AtLeastOne(float v) { return v < 1.0f ? 1 : static_cast<int32_t>(v); }

// Resampling, the smart crop or the canvas, after the target size is known.
void Resize(CxImage& picture, BatchSize size, float boxWidth, float boxHeight, bool applyCanvas,
            const app::SettingsOptions& s) {
  const uint32_t W = picture.GetWidth(), H = picture.GetHeight();
  // The picture is kept as it is when the size is unchanged, or when not-smaller is on and either
  // target side reaches the picture's. An 800x600 picture with a 1000x500 target is kept, since
  // 1000 >= 800.
  const bool keep = (s.notSmaller && (static_cast<uint32_t>(size.width) >= W || static_cast<uint32_t>(size.height) >= H)) ||
                    (static_cast<uint32_t>(size.width) == W && static_cast<uint32_t>(size.height) == H);
  if (!keep) picture.Resample2(size.width, size.height, s.interpolation, OM_REPEAT, nullptr, false);
  // The picture was scaled to fill the box, so half of the overflow is cut from each side. A
  // picture 1400 wide in a 1280 box gives left 60, keeping columns 60 to 1340.
  if (s.smartCrop) {
    const auto left = static_cast<int32_t>(std::max(0.0f, (static_cast<float>(size.width) - boxWidth) * 0.5f));
    const auto top = static_cast<int32_t>(std::max(0.0f, (static_cast<float>(size.height) - boxHeight) * 0.5f));
    const auto w = static_cast<int32_t>(picture.GetWidth()), h = static_cast<int32_t>(picture.GetHeight());
    // The crop is skipped when it would leave no column or no row.
    if (w - 2 * left >= 1 && h - 2 * top >= 1) picture.Crop(left, top, w - left, h - top);
    return;
  }
  if (!applyCanvas || !s.canvasUse || s.canvasWidth < 1 || s.canvasHeight < 1) return;
  // Half of the free space on each axis; the value is negative when the picture is larger than the
  // canvas.
  auto margins = [&](int32_t& dx, int32_t& dy) {
    dx = (s.canvasWidth - static_cast<int32_t>(picture.GetWidth())) / 2;
    dy = (s.canvasHeight - static_cast<int32_t>(picture.GetHeight())) / 2;
  };
  int32_t dx = 0, dy = 0;
  margins(dx, dy);
  // A picture without room on either axis is scaled to fit. The axis with the larger ratio to the
  // canvas takes the canvas's size and the other follows the aspect. 2000x1000 into an 800x600
  // canvas: 1000/600 < 2000/800, so the picture becomes 800x400 with margins 0 and 100.
  if (dx <= 0 || dy <= 0) {
    const double pw = picture.GetWidth(), ph = picture.GetHeight();
    const double cw = s.canvasWidth, ch = s.canvasHeight;
    int32_t fw, fh;
    if (ph / ch > pw / cw) {
      fh = s.canvasHeight;
      fw = static_cast<int32_t>(pw * ch / ph);
    } else {
      fw = s.canvasWidth;
      fh = static_cast<int32_t>(ph * cw / pw);
    }
    picture.Resample2(std::max(1, fw), std::max(1, fh), s.interpolation, OM_REPEAT, nullptr, false);
    margins(dx, dy);
  }
  // The right and bottom margins take what is left, so that an odd free
  // space still gives the whole canvas.
  dx = std::max(0, dx);
  dy = std::max(0, dy);
  const int32_t right = std::max(0, s.canvasWidth - static_cast<int32_t>(picture.GetWidth()) - dx);
  const int32_t bottom = std::max(0, s.canvasHeight - static_cast<int32_t>(picture.GetHeight()) - dy);
  // Pads with the canvas colour up to exactly the canvas size.
  picture.Expand(dx, dy, right, bottom, CanvasColor(s.canvasColor));
}

// Measured in bytes of the narrowed path, as the kernel's limits are: the whole path against
// PATH_MAX, the last component against NAME_MAX. A trailing '/' gives a last component of length
// 0.
bool IsTooLongForTheFileSystem(const std::wstring& path) {
  const std::string bytes = U8(path);
  if (bytes.size() >= PATH_MAX) return true;
  const size_t slash = bytes.rfind('/');
  const size_t name = slash == std::string::npos ? bytes.size() : bytes.size() - slash - 1;
  return name > NAME_MAX;
}

}  // namespace

void StoreSizeSettings(const BatchOptions& o, app::SettingsOptions& s) {
  s.widthInPercent = PercentOrZero(o.widthUnit);
  s.heightInPercent = PercentOrZero(o.heightUnit);
  s.width = o.width;
  s.height = o.height;
  // Only the width unit decides the mode. In KB mode the width field holds the size, so
  // targetSizeKB is copied from width.
  s.targetSizeMode = o.widthUnit == 2 ? 1 : 0;
  s.targetSizeKB = o.width;
}

std::wstring GetExportExtension(int type) {
  switch (type) {
    case 1:
      return L".html";
    case 2:
      return L".txt";
    default:
      return L".pdf";
  }
}

bool IsWritableFormat(int formatId) {
  return (formatId >= 1 && formatId <= 4) || (formatId >= 6 && formatId <= 8) || formatId == IMAGE_FORMAT_WEBP;
}

std::wstring BuildOutputPath(const std::wstring& source, const BatchOptions& o, const app::SettingsOptions& s) {
  const PathParts src = SplitPath(source);
  const std::wstring lowerExt = Lower(src.extension);
  // PST and OST sources are exports, not pictures, so their fallback extension is the export
  // type's.
  const std::wstring fallback =
      lowerExt == L".pst" || lowerExt == L".ost" ? GetExportExtension(s.pst_format) : src.extension;

  std::wstring folder;
  // Destination text equal to the "Overwrite original files" text means writing beside the source.
  if (o.destination == o.overwriteOriginal) {
    folder = src.folder;
  } else {
    folder = o.destination;
    if (o.useFolderStructure) {
      // Avoids a doubled slash: "/out/" followed by the source folder "/home/a/" gives
      // "/out/home/a/".
      if (!folder.empty() && folder.back() == L'/' && !src.folder.empty() && src.folder.front() == L'/')
        folder.pop_back();
      folder += src.folder;
      // The folder is made here, before any overwrite decision, so it exists even for an item that
      // is then skipped.
      CreateDirectoryTree(folder);
    }
  }
  if (folder.empty() || folder.back() != L'/') folder += L'/';

  const int id = GetImageFormatFromExt(o.formatText);
  const size_t dot = o.formatText.rfind(L'.');
  // Up to four characters from the last dot of the format text. For "JPG (*.jpg) JPEG Bitmap" the
  // result is ".jpg"; an unknown format or a text with no dot keeps the fallback.
  std::wstring extension = id == IMAGE_FORMAT_UNKNOWN || dot == std::wstring::npos ? fallback
                                                                                   : o.formatText.substr(dot, 4);
  // The four-character cut turns ".webp" into ".web", which is restored here.
  if (extension == L".web") extension = L".webp";

  std::wstring file = (s.usePrefix ? s.prefix : std::wstring()) + src.name +
                      (s.useSuffix ? s.suffix : std::wstring()) + extension;
  // The case change covers the prefix, suffix and extension as well as the name.
  if (s.nameCase == 1) file = Lower(file);
  if (s.nameCase == 2) file = Upper(file);
  return folder + file;
}

int GetOutputFormat(const std::wstring& source, const BatchOptions& o) {
  // Only the first three characters of the format text are tried, as an extension: "JPG
  // (*.jpg)..." is looked up as ".JPG".
  const int named = GetImageFormatFromExt(L"." + o.formatText.substr(0, 3));
  if (named != IMAGE_FORMAT_UNKNOWN) return named;
  // The source's format is looked up from its own path's extension.
  const int own = GetImageFormatFromExt(source);
  return IsWritableFormat(own) ? own : IMAGE_FORMAT_JPG;
}

bool CreateDirectoryTree(const std::wstring& path) {
  const std::string p = U8(path);
  auto isFolder = [](const std::string& f) {
    struct stat st{};
    return stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (p.empty()) return false;
  // Each prefix that ends before a '/' is made in turn, from index 1 so a leading '/' is not tried
  // as an empty name. For "/a/b/" the prefixes are "/a" and "/a/b". An existing folder is
  // accepted.
  for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
    const std::string prefix = p.substr(0, at);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
  // EEXIST also comes back for an existing plain file, so the final stat checks that the path is a
  // folder.
  return isFolder(p);
}

namespace {

// The smart crop's size before it cuts: the box of `ws` x `hs` filled, the
// larger of the two scales winning.
BatchSize FillBox(float w, float h, float ws, float hs) {
  // When the box is relatively taller than the picture, the height takes the box's and the width
  // follows. 4000x3000 into 1000x1000: 1000/3000 > 1000/4000, so the result is 1333x1000.
  if (hs / h > ws / w) return BatchSize{AtLeastOne(w * hs / h), AtLeastOne(hs)};
  return BatchSize{AtLeastOne(ws), AtLeastOne(h * ws / w)};
}

// The width first (`ws`, or the set share of W), then the height: the set
// share of H, else after the width with `aspect`, else `hs`.
BatchSize WidthFirst(uint32_t W, uint32_t H, bool aspect, float ws, float hs, const app::SettingsOptions& s) {
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  // A percent is applied in integer arithmetic before the conversion: 1999 at 50% gives 999.
  const float nw = s.widthInPercent ? static_cast<float>(W * static_cast<uint32_t>(s.width) / 100u) : ws;
  float nh;
  if (aspect)
    nh = s.heightInPercent ? static_cast<float>(H * static_cast<uint32_t>(s.height) / 100u) : h * ws / w;
  else
    nh = s.heightInPercent ? static_cast<float>(H * static_cast<uint32_t>(s.height) / 100u) : hs;
  return BatchSize{AtLeastOne(nw), AtLeastOne(nh)};
}

}  // namespace

BatchSize ComputeBatchSize(uint32_t W, uint32_t H, const BatchOptions& o, const app::SettingsOptions& s) {
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  const float ws = static_cast<float>(s.width), hs = static_cast<float>(s.height);
  if (o.smartCrop) return FillBox(w, h, ws, hs);
  // Width first unless height priority is on, or switch sides is on and the picture is portrait.
  // Otherwise the height is set first and the width follows it.
  if (!o.heightPriority && !(o.switchSides && H > W)) return WidthFirst(W, H, o.aspect, ws, hs, s);
  const float nh = s.heightInPercent ? static_cast<float>(H * static_cast<uint32_t>(s.height) / 100u) : hs;
  float nw;
  if (o.aspect)
    nw = s.widthInPercent ? static_cast<float>(W * static_cast<uint32_t>(s.width) / 100u) : w * hs / h;
  else
    nw = s.widthInPercent ? static_cast<float>(W * static_cast<uint32_t>(s.width) / 100u) : ws;
  return BatchSize{AtLeastOne(nw), AtLeastOne(nh)};
}

BatchSize ComputePreviewSize(uint32_t W, uint32_t H, const BatchOptions& o, const app::SettingsOptions& s) {
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  float ws = static_cast<float>(s.width), hs = static_cast<float>(s.height);
  // The box is turned to match the picture's orientation: a 1280x1024 box for a portrait picture
  // becomes 1024x1280. A square picture never turns it.
  if (o.switchSides && ((H > W && ws > hs) || (W > H && hs > ws))) std::swap(ws, hs);
  if (o.smartCrop) return FillBox(w, h, ws, hs);
  return WidthFirst(W, H, o.aspect, ws, hs, s);
}

void ApplyImageSettings(CxImage& picture, const BatchOptions& o, app::SettingsOptions& s) {
  // Resize reads these flags from the settings, so they must be set before it runs;
  // ComputeBatchSize reads them from the options.
  s.smartCrop = o.smartCrop ? 1 : 0;
  s.notSmaller = o.notSmaller ? 1 : 0;
  // The edits run first, so the sizes are computed from the edited dimensions.
  ApplyEdits(picture, 1.0, 1.0, s);
  // In target-size mode nothing is resampled here; a JPEG output is then fitted to the file size
  // by FitTargetSize.
  if (!s.targetSizeMode && picture.IsValid()) {
    const BatchSize size = ComputeBatchSize(picture.GetWidth(), picture.GetHeight(), o, s);
    Resize(picture, size, static_cast<float>(s.width), static_cast<float>(s.height), true, s);
  }
  SetCodecOptions(picture, s);
}

namespace {

void LogDecodeFailure(const std::wstring& source, int result) {
  WriteRawLog("ProcessOneFile '%s': decode failed (ret=%d valid=0), skip save", U8(source).c_str(), result);
}

// Bytes InjectExif will add to a JPEG for this block: its APP1 segment
// (marker, length and block), or nothing when the block cannot be inserted.
uint64_t ExifSegmentBytes(const std::vector<uint8_t>& exif) {
  // The APP1 length field counts itself (2 bytes) and must fit in 16 bits, and the 2-byte marker
  // is added on top: a 1000-byte block costs 1004 bytes.
  if (exif.empty() || exif.size() + 2 > 65535) return 0;
  return exif.size() + 4;
}

// The budget holds the whole file as written, EXIF segment included. False
// (with a picture-log line) when even the smallest picture the search may
// make does not fit it: a file over the size the user set is not written,
// since whatever needed that size would take it for one that fits.
bool FitTargetSize(CxImage& picture, const app::SettingsOptions& s, const std::wstring& out,
                   uint64_t addedBytes = 0) {
  // There is nothing to fit outside target-size mode or with a size of zero or less.
  if (!s.targetSizeMode || s.targetSizeKB <= 0) return true;
  const uint64_t budget = static_cast<uint64_t>(s.targetSizeKB) * 1024u;
  // The search gets the budget minus the EXIF bytes: 200 KB with a 1004-byte block leaves 203796.
  // A budget no larger than the block fails at once.
  if (budget > addedBytes && FitJpegToFileSize(picture, budget - addedBytes, 60, s.interpolation)) return true;
  WriteRawLog("ProcessOneFile '%s': the target size of %d KB cannot be met (EXIF block %llu bytes), skip save",
              U8(out).c_str(), s.targetSizeKB, static_cast<unsigned long long>(addedBytes));
  return false;
}

// Both TIFF or both GIF: every page edited and written as one file.
bool ProcessPages(const std::wstring& source, const std::wstring& out, int type, const BatchOptions& o,
                  app::SettingsOptions& s) {
  std::vector<uint8_t> bytes;
  struct stat times{};
  // The whole file and its times are read before anything is written, as the output may be the
  // source itself. Here a failed stat also fails the item.
  if (!ReadFile(source, bytes) || stat(U8(source).c_str(), &times) != 0) {
    LogDecodeFailure(source, 0);
    return false;
  }
  CxImage first;
  // The file is decoded as the type its extension names, then again with type 0 if that fails.
  const bool decoded = first.Decode(bytes.data(), bytes.size(), static_cast<uint32_t>(type)) ||
                       first.Decode(bytes.data(), bytes.size(), 0);
  if (!decoded) {
    LogDecodeFailure(source, 0);
    return false;
  }
  // A picture that reports no frames counts as one page.
  const int count = std::max(1, first.GetNumFrames());
  if (count > kMaxPages) {
    WriteRawLog("ProcessOneFile '%s': %d pages, more than %d, skip save", U8(source).c_str(), count, kMaxPages);
    return false;
  }
  // Every page is edited as it is decoded; a GIF's pages come from one pass
  // over the file (each is composed over the ones before it).
  std::vector<std::unique_ptr<CxImage>> pages;
  size_t total = 0;
  bool tooLarge = false;
  // The decode ends at the last page counted, or early when the sink says
  // no (its answer false then).
  CxImage().DecodeEachFrame(
      bytes.data(), bytes.size(), first.GetType(), [&](std::unique_ptr<CxImage> page) {
        ApplyImageSettings(*page, o, s);
        total += page->GetSize();
        // The running total counts the edited pages, so edits that shrink the pages let more of
        // them fit under the limit.
        tooLarge = total > GetMaxPictureBytes();
        pages.push_back(std::move(page));
        // False stops the decode, either once the limit is passed or once the counted pages are
        // all in.
        return !tooLarge && static_cast<int>(pages.size()) < count;
      });
  if (tooLarge) {
    WriteRawLog("ProcessOneFile '%s': pages larger than the picture limit, skip save", U8(source).c_str());
    return false;
  }
  // Fewer pages than counted means the decode ended before the last page.
  if (static_cast<int>(pages.size()) < count) {
    LogDecodeFailure(source, 0);
    return false;
  }
  std::vector<CxImage*> list;
  for (auto& p : pages) list.push_back(p.get());
  // The compression option is set on the first page of the list, which is the first passed to
  // EncodeFrames.
  if (type == IMAGE_FORMAT_TIF) list[0]->SetCodecOption(s.tiffCompression, IMAGE_FORMAT_TIF);
  if (type == IMAGE_FORMAT_GIF) list[0]->SetCodecOption(s.gifCompression, IMAGE_FORMAT_GIF);
  std::vector<uint8_t> encoded;
  std::string error;
  if (!CxImage::EncodeFrames(encoded, list.data(), static_cast<int>(list.size()), static_cast<uint32_t>(type),
                             &error)) {
    WriteRawLog("ProcessOneFile '%s': encode failed (%s)", U8(out).c_str(), error.c_str());
    return false;
  }
  // From here every early return unlinks the temporary file through TempFile's destructor.
  TempFile temp{MakeTempBeside(out)};
  if (temp.path.empty()) return false;
  {
    std::ofstream file(temp.path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    // flush reports a failed write. The block closes the stream before the times are set and the
    // file is renamed.
    if (!file.flush()) return false;
  }
  // The source's access and modification times go onto the temporary file before the rename, so
  // the output carries them.
  const struct timespec stamps[2] = {times.st_atim, times.st_mtim};
  utimensat(AT_FDCWD, temp.path.c_str(), stamps, 0);
  return Commit(temp.Release(), out);
}

// Decodes `source` by its kind at full size. `stand` is the temporary PNG a
// WebP or AVIF source was converted to (deleted by the caller).
bool DecodeFull(const std::wstring& source, int id, CxImage& picture, std::vector<uint8_t>& exif, std::string& stand,
                int& result) {
  // result starts at 1, and the HEIC, ICO and PSD loaders leave it untouched, so for them success
  // rests on IsValid alone.
  result = 1;
  switch (id) {
    case IMAGE_FORMAT_WEBP:
    case IMAGE_FORMAT_AVIF: {
      if (id == IMAGE_FORMAT_WEBP)
        DecodeWebpToPng(source, stand, false);
      else
        DecodeAvifToPng(source, stand);
      // The converter must have left its PNG on disk.
      if (stand.empty() || access(stand.c_str(), F_OK) != 0) return false;
      result = picture.Load(platform::WidenPath(stand), IMAGE_FORMAT_PNG) ? 1 : 0;
      break;
    }
    case IMAGE_FORMAT_HEIC:
      heif2image(source, &picture, false, &exif);
      break;
    case IMAGE_FORMAT_ICO:
      LoadIcoFile(source, picture);
      break;
    case IMAGE_FORMAT_PSD:
      LoadPsd(source, picture);
      break;
    case IMAGE_FORMAT_RAW:
      result = raw2image(source, &picture, false) ? 1 : 0;
      break;
    default:
      result = picture.Load(source, static_cast<uint32_t>(id)) ? 1 : 0;
      break;
  }
  return picture.IsValid();
}

bool ProcessSingle(const std::wstring& source, const std::wstring& out, int sourceId, int outId,
                   const BatchOptions& o, app::SettingsOptions& s) {
  struct stat times{};
  // Here the times are optional: a failed stat only skips restoring them.
  const bool haveTimes = stat(U8(source).c_str(), &times) == 0;
  CxImage picture;
  std::vector<uint8_t> exif;
  // Owns the temporary PNG that DecodeFull may create, deleting it on every return.
  TempFile stand;
  int result = 0;
  if (!DecodeFull(source, sourceId, picture, exif, stand.path, result)) {
    LogDecodeFailure(source, result);
    return false;
  }
  // HEIC fills the block while it decodes; for other sources the block is read from the file.
  if (exif.empty()) ReadExifBlock(source, exif);
  ApplyImageSettings(picture, o, s);

  TempFile temp{MakeTempBeside(out)};
  if (temp.path.empty()) return false;
  const std::wstring tempW = platform::WidenPath(temp.path);
  // A DPI setting of 0 is written as 72.
  const uint32_t dpi = s.xDpi == 0 ? 72 : s.xDpi;
  bool written = false;
  if (sourceId == IMAGE_FORMAT_GIF && outId == IMAGE_FORMAT_JPG) {
    // A palette picture with a transparent colour goes onto white, as a JPEG
    // has no transparency.
    CxImage white;
    white.Create(picture.GetWidth(), picture.GetHeight(), 24);
    white.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255);
    white.Mix(picture, MIX_COPY_OPAQUE, 0, 0, false);
    // The codec options are set again on the new picture; ApplyImageSettings set them on the
    // source picture only.
    SetCodecOptions(white, s);
    written = white.Save(tempW, IMAGE_FORMAT_JPG);
  } else if (outId == IMAGE_FORMAT_WEBP) {
    // The edited picture goes to the external encoder through a PNG next to the temporary file. If
    // that PNG cannot be saved, the converted PNG or the source itself is encoded, so the edits
    // are not in the output.
    TempFile png{temp.path + ".tmp.png"};
    if (picture.Save(platform::WidenPath(png.path), IMAGE_FORMAT_PNG)) {
      EncodeWebp(platform::WidenPath(png.path), tempW);
    } else {
      EncodeWebp(stand.path.empty() ? source : platform::WidenPath(stand.path), tempW);
    }
    struct stat st{};
    // The encoder's success is judged by a non-empty output file.
    written = stat(temp.path.c_str(), &st) == 0 && st.st_size > 0;
  } else {
    // Only a JPEG output is fitted; any other format in target-size mode is saved at its edited
    // size.
    if (outId == IMAGE_FORMAT_JPG && !FitTargetSize(picture, s, out, ExifSegmentBytes(exif))) return false;
    written = picture.Save(tempW, static_cast<uint32_t>(outId));
    // The EXIF block goes only into JPEG output, with the final dimensions and the DPI.
    if (written && outId == IMAGE_FORMAT_JPG && !exif.empty())
      InjectExif(tempW, exif, dpi, picture.GetWidth(), picture.GetHeight());
  }
  if (!written) {
    WriteRawLog("ProcessOneFile '%s': encode failed", U8(out).c_str());
    return false;
  }
  if (haveTimes) {
    const struct timespec stamps[2] = {times.st_atim, times.st_mtim};
    utimensat(AT_FDCWD, temp.path.c_str(), stamps, 0);
  }
  return Commit(temp.Release(), out);
}

// JPEG to JPEG without auto-rotation: the kit's JPEG codec both ways.
bool ProcessJpeg(const std::wstring& source, const std::wstring& out, const BatchOptions& o,
                 app::SettingsOptions& s) {
  struct stat times{};
  const bool haveTimes = stat(U8(source).c_str(), &times) == 0;
  CxImage picture(IMAGE_FORMAT_JPG);
  if (!picture.Load(source, IMAGE_FORMAT_JPG) || !picture.IsValid()) {
    LogDecodeFailure(source, 0);
    return false;
  }
  std::vector<uint8_t> exif;
  ReadExifBlock(source, exif);
  // The output carries orientation 1 (normal) in its EXIF block, or no block
  // at all, so the pixels must stand as the source is shown: turned here,
  // before the user's own edits.
  OrientByExif(picture, picture.nExifOrientation);
  ApplyImageSettings(picture, o, s);
  // The fit runs after the edits, so the search starts from the edited picture.
  if (!FitTargetSize(picture, s, out, ExifSegmentBytes(exif))) return false;
  TempFile temp{MakeTempBeside(out)};
  if (temp.path.empty()) return false;
  const std::wstring tempW = platform::WidenPath(temp.path);
  if (!picture.Save(tempW, IMAGE_FORMAT_JPG)) {
    WriteRawLog("ProcessOneFile '%s': encode failed", U8(out).c_str());
    return false;
  }
  if (!exif.empty()) InjectExif(tempW, exif, s.xDpi == 0 ? 72 : s.xDpi, picture.GetWidth(), picture.GetHeight());
  if (haveTimes) {
    const struct timespec stamps[2] = {times.st_atim, times.st_mtim};
    utimensat(AT_FDCWD, temp.path.c_str(), stamps, 0);
  }
  return Commit(temp.Release(), out);
}

}  // namespace

bool ProcessOneFile(const std::wstring& source, const std::wstring& out, const BatchOptions& o,
                    app::SettingsOptions& s) {
  // Both formats come from the extensions of the two paths.
  const int sourceId = GetImageFormatFromExt(source);
  const int outPathId = GetImageFormatFromExt(out);
  if ((sourceId == IMAGE_FORMAT_TIF && outPathId == IMAGE_FORMAT_TIF) ||
      (sourceId == IMAGE_FORMAT_GIF && outPathId == IMAGE_FORMAT_GIF)) {
    // The encoder follows the output format, which must agree with the
    // path's: otherwise there is nothing this path could write.
    if (GetOutputFormat(source, o) != outPathId) {
      WriteRawLog("ProcessOneFile '%s': output format disagrees with the file name, skip save", U8(out).c_str());
      return false;
    }
    return ProcessPages(source, out, sourceId, o, s);
  }
  if (sourceId == IMAGE_FORMAT_JPG && outPathId == IMAGE_FORMAT_JPG && !s.autoRotate)
    return ProcessJpeg(source, out, o, s);
  // Here the encoder follows the options, so it may differ from the format the output's extension
  // names.
  return ProcessSingle(source, out, sourceId, GetOutputFormat(source, o), o, s);
}

bool ConvertOneItem(const std::wstring& source, const BatchOptions& o, app::SettingsOptions& s,
                    app::FileExistProtocol& protocol) {
  try {
    const std::wstring out = BuildOutputPath(source, o, s);
    // The protocol may prompt the user. The path in its decision, not out, is the one written.
    const app::FileExistDecision decision = protocol.Decide(U8(out));
    if (decision.action == app::FileExistAction::kSkip) return false;
    const std::wstring target = platform::FromFsPath(decision.path);
    if (IsTooLongForTheFileSystem(target)) {
      WriteRawLog("ConvertOneItem '%s': output path too long, skip", U8(target).c_str());
      // True marks the item as failed.
      return true;
    }
    // ProcessOneFile returns true on success, while this function returns true on failure, hence
    // the negation.
    return !ProcessOneFile(source, target, o, s);
  } catch (...) {
    // Any exception fails this item instead of ending the run.
    return true;
  }
}

bool RenderPreview(const std::wstring& source, const BatchOptions& o, app::SettingsOptions& s, CxImage& shown) {
  try {
    CxImage picture;
    if (!LoadAnyImage(source, picture) || !picture.IsValid()) return false;
    // Unlike ApplyImageSettings, the edits run before the flags are set, and the sizing uses the
    // Preview's rules with no canvas.
    ApplyEdits(picture, 1.0, 1.0, s);
    s.smartCrop = o.smartCrop ? 1 : 0;
    s.notSmaller = o.notSmaller ? 1 : 0;
    if (!s.targetSizeMode) {
      float ws = static_cast<float>(s.width), hs = static_cast<float>(s.height);
      const uint32_t W = picture.GetWidth(), H = picture.GetHeight();
      // The box is turned the same way ComputePreviewSize turns it, so the crop box matches the
      // computed size.
      if (o.switchSides && ((H > W && ws > hs) || (W > H && hs > ws))) std::swap(ws, hs);
      Resize(picture, ComputePreviewSize(W, H, o, s), ws, hs, false, s);
    }
    SetCodecOptions(picture, s);
    const int outId = GetOutputFormat(source, o);
    const std::wstring ext = L".tmp";
    TempFile temp{MakeTempFile("Preview", U8(ext))};
    if (temp.path.empty()) return false;
    const std::wstring tempW = platform::WidenPath(temp.path);
    bool written;
    if (GetImageFormatFromExt(source) == IMAGE_FORMAT_GIF && outId == IMAGE_FORMAT_JPG) {
      CxImage white;
      white.Create(picture.GetWidth(), picture.GetHeight(), 24);
      white.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255);
      white.Mix(picture, MIX_COPY_OPAQUE, 0, 0, true);
      SetCodecOptions(white, s);
      written = white.Save(tempW, IMAGE_FORMAT_JPG);
    } else {
      // The Preview shows the closest the search comes, even when the target
      // cannot be met.
      if (outId == IMAGE_FORMAT_JPG && s.targetSizeMode && s.targetSizeKB > 0)
        FitJpegToFileSize(picture, static_cast<uint64_t>(s.targetSizeKB) * 1024u, 60, s.interpolation);
      written = picture.Save(tempW, static_cast<uint32_t>(outId));
    }
    if (!written) return false;
    CxImage result;
    // The file is read back in the output format, so the Preview shows the picture as it was
    // encoded.
    if (!result.Load(tempW, static_cast<uint32_t>(outId)) || !result.IsValid()) return false;
    shown.Transfer(result);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace picture
