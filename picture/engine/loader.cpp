/*
 * Turns picture files of many kinds into a CxImage. Some are decoded in-process: the kit's codecs,
 * icons, LibRaw and the PSD reader. The others go through an external converter program, whose
 * output file is then loaded. Each converter path follows one order: check the pixel count the
 * source declares, copy the source under a fresh temporary name, reserve an output name, and run
 * the program in the engine's temp folder with bare file names. The output is then tested for,
 * loaded and deleted along with the copy. The converter folder is the only shared state, guarded
 * by a mutex.
 */
#include "picture/engine/loader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "picture/camera_raw.h"
#include "picture/engine/exif.h"
#include "picture/engine/work_files.h"
#include "picture/image_format.h"
#include "picture/raw_library.h"
#include "picture/psd_reader.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {

namespace {

namespace fs = std::filesystem;

// A converter that has not ended after this long is no longer waited for.
constexpr int kConverterTimeoutMs = 900000;

// Function-local statics are built on first use, so the mutex and the override text exist whenever
// either accessor is first called.
std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}
std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

std::string U8(const std::wstring& w) { return platform::NarrowPath(w); }
std::wstring W(const std::string& s) { return platform::WidenPath(s); }

// Splits only on '/': "/tmp/eng/heicX12.heic" gives "heicX12.heic". The converters run with the
// temp folder as their working folder, so these bare names reach the files there.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False for folders and on any filesystem error, so a converter's output counts only as a regular
// file.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Errors are swallowed: a file that cannot be removed stays behind without notice.
void Remove(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove(path, ec);
}

// Copies the source to a fresh temporary name; empty when that fails.
std::string CopyToTemp(const std::wstring& source, const std::string& prefix, const std::string& extension) {
  // MakeTempFile already made this name; the copy overwrites that placeholder, and after a failed
  // copy the placeholder is removed so nothing is left.
  const std::string copy = MakeTempFile(prefix, extension);
  if (copy.empty()) return {};
  std::error_code ec;
  fs::copy_file(platform::ToFsPath(source), copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    Remove(copy);
    return {};
  }
  return copy;
}

// Byte-order helpers for the headers below: Be32At on 00 00 01 00 gives 256, and Le24At on 3F 01
// 00 gives 0x013F = 319. Neither checks bounds, so callers must hold 4 or 3 readable bytes at p.
uint32_t Be32At(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint32_t Le24At(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }

// The most pixels a file for a converter program declares, read before the
// program runs: a program decodes whatever size a few bytes declare (and
// its memory is not the kit's), while the kit refuses the picture it writes
// if it is over the limit. A WebP's frame header (or extended header); the
// largest image size property ('ispe') in a HEIF or AVIF file's top-level
// 'meta' box. 0 when the file says nothing readable.
uint64_t DeclaredPixels(const std::wstring& source) {
  // 30 bytes cover every WebP field read below: "RIFF", size, "WEBP", chunk name and chunk size
  // take 20 bytes, and frame data is read up to offset 29.
  std::ifstream in(platform::ToFsPath(source), std::ios::binary);
  uint8_t head[30] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() == static_cast<std::streamsize>(sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WEBP", 4) == 0) {
    const uint8_t* chunk = head + 12;
    // VP8X stores canvas width-1 and height-1 as 24-bit little-endian values at 24 and 27. Bytes
    // FF 00 00 and 7F 00 00 give 256 x 128 = 32,768 pixels.
    if (std::memcmp(chunk, "VP8X", 4) == 0) return uint64_t{Le24At(head + 24) + 1} * (Le24At(head + 27) + 1);
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
      // After the signature byte at 20, VP8L packs width-1 in the low 14 bits and height-1 in the
      // next 14. The 32 bits are assembled from bytes 21 to 24.
      const uint32_t bits = Le24At(head + 21) | (uint32_t{head[24]} << 24);
      return uint64_t{(bits & 0x3FFF) + 1} * (((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(chunk, "VP8 ", 4) == 0)
      return uint64_t{(head[26] | (head[27] << 8)) & 0x3FFFu} * ((head[28] | (head[29] << 8)) & 0x3FFFu);
    return 0;
  }
  // ISO base media boxes: find the top-level 'meta' box (a few dozen at most
  // before it), then look through it for 'ispe' properties.
  in.clear();
  // The short read above may have set eof or fail. Both are cleared before rewinding to walk the
  // file as ISO boxes.
  in.seekg(0);
  constexpr uint64_t kMaxMetaBytes = 16u << 20;
  // At most 64 top-level boxes are walked. A size of 1 means a 64-bit size follows the type, and a
  // size of 0 means the box runs to the end of the file.
  for (int box = 0; box < 64 && in; ++box) {
    uint8_t header[16] = {};
    const std::streamoff at = in.tellg();
    if (!in.read(reinterpret_cast<char*>(header), 8)) return 0;
    uint64_t size = Be32At(header);
    size_t headerBytes = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) return 0;
      size = (uint64_t{Be32At(header + 8)} << 32) | Be32At(header + 12);
      headerBytes = 16;
    }
    // A size smaller than its own header would leave the seek below going backwards or in place,
    // so the walk stops.
    if (size != 0 && size < headerBytes) return 0;
    if (std::memcmp(header + 4, "meta", 4) == 0) {
      // A meta box running to the end of the file, or larger than 16 MiB, is not read; this bounds
      // the buffer allocated next.
      if (size == 0 || size > kMaxMetaBytes) return 0;
      std::vector<uint8_t> meta(static_cast<size_t>(size - headerBytes));
      if (!in.read(reinterpret_cast<char*>(meta.data()), static_cast<std::streamsize>(meta.size()))) return 0;
      uint64_t most = 0;
      // An 'ispe' box: size 20, version and flags, width, height.
      for (size_t i = 4; i + 16 <= meta.size(); ++i) {
        if (std::memcmp(&meta[i], "ispe", 4) != 0 || Be32At(&meta[i - 4]) != 20) continue;
        most = std::max(most, uint64_t{Be32At(&meta[i + 8])} * Be32At(&meta[i + 12]));
      }
      return most;
    }
    // A non-meta box with size 0 is the last box, so no meta can follow it.
    if (size == 0) return 0;
    in.seekg(at + static_cast<std::streamoff>(size));
  }
  return 0;
}

// False (and a log line) when the source declares more pixels than the
// limit: the converter program is not run on it.
bool DeclaredWithinLimit(const std::wstring& source, uint64_t limit, const char* step) {
  const uint64_t pixels = DeclaredPixels(source);
  // An unreadable header gives 0, which passes, so such files are still handed to the converter.
  if (pixels <= limit) return true;
  WriteRawLog("%s '%s': declares %llu pixels, more than the limit of %llu, not converted", step, U8(source).c_str(),
              static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(limit));
  return false;
}

// A fresh output name: the converters write the file themselves, so the
// placeholder is removed (the name stays ours: the folder is private).
std::string OutputName(const std::string& prefix, const std::string& extension) {
  // With the placeholder gone, a file at this name afterwards can only come from the converter;
  // callers judge success by that.
  const std::string name = MakeTempFile(prefix, extension);
  Remove(name);
  return name;
}

// Destroying first means a failed load leaves an invalid picture rather than the previous one. The
// file is deleted either way.
bool LoadAndDelete(const std::string& file, CxImage& picture, uint32_t type) {
  picture.Destroy();
  picture.Load(W(file), type);
  Remove(file);
  return picture.IsValid();
}

}  // namespace

// An empty folder is stored as is, which makes ConverterFolder fall back to the executable's
// folder.
void SetConverterFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(FolderMutex());
  FolderOverride() = folder;
}

std::string ConverterFolder() {
  {
    std::lock_guard<std::mutex> lock(FolderMutex());
    // Returns a copy made under the lock, which is released before the platform is asked for the
    // executable folder.
    if (!FolderOverride().empty()) return FolderOverride();
  }
  return platform::ExecutableFolder();
}

void RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder) {
  // argv[0] is the program path, followed by the arguments unchanged. Output is not captured and
  // the exit code is not kept.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  options.workingDirectory = workingFolder;
  options.timeoutMs = kConverterTimeoutMs;
  options.captureOutput = false;
  const platform::ProcessResult result = platform::RunProcess(argv, options);
  if (!result.started) {
    // A program that cannot be started may also have failed for a reason
    // other than errno's (the working folder); ENOENT is what matters most.
    const unsigned long err = Exists(program) ? static_cast<unsigned long>(EACCES) : static_cast<unsigned long>(ENOENT);
    WriteRawLog("RunCommand: CreateProcess failed err=%lu exe='%s'", err, program.c_str());
  }
}

bool LoadAnyImage(const std::wstring& path, CxImage& picture) {
  if (path.empty()) return false;
  // The decoder is chosen by the file extension alone.
  const int id = GetImageFormatFromExt(path);
  switch (id) {
    case IMAGE_FORMAT_UNKNOWN:
      return false;
    case IMAGE_FORMAT_ICO:
      LoadIcoFile(path, picture);
      break;
    case IMAGE_FORMAT_RAW:
      raw2image(path, &picture, true);
      break;
    case IMAGE_FORMAT_HEIC:
      heif2image(path, &picture, true, nullptr);
      break;
    case IMAGE_FORMAT_WEBP: {
      std::string output;
      DecodeWebpToPng(path, output, true);
      // output is set whenever the program was run, even if it wrote nothing. In that case Load
      // fails on the missing file.
      if (!output.empty()) {
        picture.Load(W(output), IMAGE_FORMAT_PNG);
        Remove(output);
      }
      break;
    }
    case IMAGE_FORMAT_PSD:
      LoadPsd(path, picture);
      break;
    case IMAGE_FORMAT_AVIF:
      LoadAvif(path, picture, true);
      break;
    default:
      picture.Load(path, static_cast<uint32_t>(id));
      break;
  }
  // Success needs a valid picture with a nonzero width, whichever branch ran.
  return picture.IsValid() && picture.GetWidth() != 0;
}

bool LoadIcoFile(const std::wstring& path, CxImage& picture) {
  // The best entry is the widest; it is scaled to the size the views ask
  // for. It is chosen by the sizes the entries declare and decoded alone:
  // an icon's 65,535 entries may all point at one large picture.
  std::ifstream in(platform::ToFsPath(path), std::ios::binary);
  // The whole file is read so the entry table can be inspected before anything is decoded.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CxImage icon;
  const int widest = WidestIconEntry(bytes.data(), bytes.size());
  icon.SetFrame(widest);
  // A widest index of 0 or less, or a failed decode of that entry, falls back to loading frame 0
  // from the path.
  if (widest <= 0 || !icon.Decode(bytes.data(), bytes.size(), IMAGE_FORMAT_ICO)) {
    // The first entry, or whatever picture the file holds.
    icon.SetFrame(0);
    if (!icon.Load(path, IMAGE_FORMAT_ICO)) return false;
  }
  // Every icon ends up 512 x 512 whatever its own size. Transfer then moves the result into the
  // caller's picture.
  if (!icon.Resample2(512, 512, IM_BICUBIC2, OM_REPEAT, nullptr, true)) return false;
  picture.Destroy();
  return picture.Transfer(icon);
}

bool raw2image(const std::wstring& path, CxImage* picture, bool preview) {
  if (!picture) return false;
  const std::string file = U8(path);
  RawProcessor processor;
  const int rc = processor.OpenFile(file, kRawMaxBufferedBytes);
  if (rc != LIBRAW_SUCCESS) {
    WriteRawLog("raw2image '%s' thumb=%d: open_file failed rc=%d", file.c_str(), preview ? 1 : 0, rc);
    return false;
  }
  const std::string temp = MakeTempFile("IMGrw", ".tmp");
  bool answer = false;

  // The embedded preview is tried only in preview mode and only when a temp name could be made.
  if (preview && !temp.empty() && processor.UnpackThumb() == LIBRAW_SUCCESS) {
    libraw_processed_image_t* thumb = processor.MakeThumb();
    if (thumb) {
      uint32_t type = 0;
      std::string header;
      if (thumb->type == LIBRAW_IMAGE_JPEG) {
        type = IMAGE_FORMAT_JPG;
      } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8) {
        type = IMAGE_FORMAT_PNM;
        // An 8-bit RGB bitmap has no file header, so a binary PPM header goes before the raw
        // bytes. A 160 x 120 preview gets "P6\n160 120\n255\n".
        header = "P6\n" + std::to_string(thumb->width) + " " + std::to_string(thumb->height) + "\n255\n";
      }
      if (type != 0) {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(thumb->data), static_cast<std::streamsize>(thumb->data_size));
        out.close();
        picture->Destroy();
        picture->Load(W(temp), type);
      }
      processor.Release(thumb);
      answer = picture->IsValid();
    }
  }

  // Full development runs when preview is off or the thumbnail gave no valid picture.
  if (!answer) {
    processor.SetOutput(8, true);
    // Developing costs in proportion to the pixels the file declares.
    const bool tooLarge = processor.DeclaredPixels() > picture->GetMaxPixels();
    // When too many pixels are declared, unpacking is skipped and LIBRAW_TOO_BIG is logged as the
    // unpack result.
    const int unpacked = tooLarge ? LIBRAW_TOO_BIG : processor.Unpack();
    if (unpacked != LIBRAW_SUCCESS) {
      WriteRawLog("raw full '%s': unpack failed rc=%d", file.c_str(), unpacked);
    } else {
      processor.Process();
      libraw_processed_image_t* image = processor.MakeImage();
      if (image && image->type == LIBRAW_IMAGE_BITMAP && image->colors == 3 && image->width != 0 &&
          image->height != 0) {
        const uint32_t w = image->width;
        const uint32_t h = image->height;
        bool ok = false;
        if (image->bits == 8) {
          uint8_t* p = image->data;
          // LibRaw gives RGB while the array is passed as BGR, so R and B are swapped in place in
          // LibRaw's own buffer first.
          for (size_t i = 0; i + 2 < static_cast<size_t>(w) * h * 3; i += 3) std::swap(p[i], p[i + 2]);
          picture->Destroy();
          ok = picture->CreateFromArray(p, w, h, 24, w * 3, true);
        } else if (image->bits == 16) {
          std::unique_ptr<uint8_t[]> bgr(new (std::nothrow) uint8_t[static_cast<size_t>(w) * h * 3]);
          if (bgr) {
            const auto* s = reinterpret_cast<const uint16_t*>(image->data);
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
              // Each 16-bit sample keeps only its high byte, so 0xABCD becomes 0xAB. The channels
              // are reversed into BGR in the same pass.
              bgr[i * 3] = static_cast<uint8_t>(s[i * 3 + 2] >> 8);
              bgr[i * 3 + 1] = static_cast<uint8_t>(s[i * 3 + 1] >> 8);
              bgr[i * 3 + 2] = static_cast<uint8_t>(s[i * 3] >> 8);
            }
            picture->Destroy();
            ok = picture->CreateFromArray(bgr.get(), w, h, 24, w * 3, true);
          }
        }
        answer = ok && picture->IsValid();
        WriteRawLog("raw full '%s': type=%d colors=%d bits=%d %dx%d size=%u ok=%d valid=%d", file.c_str(),
                    static_cast<int>(image->type), image->colors, image->bits, image->width, image->height,
                    image->data_size, ok ? 1 : 0, picture->IsValid() ? 1 : 0);
        processor.Release(image);
      } else {
        WriteRawLog("raw full '%s': make_mem_image fail im=%p type=%d colors=%d", file.c_str(),
                    static_cast<void*>(image), image ? static_cast<int>(image->type) : -1,
                    image ? image->colors : -1);
        processor.Release(image);
      }
    }
  }
  // The temp file is removed on every path, and Recycle is called whether or not a picture was
  // made.
  Remove(temp);
  processor.Recycle();
  return answer;
}

bool heif2image(const std::wstring& path, CxImage* picture, bool preview, std::vector<uint8_t>* exif) {
  if (!picture) return false;
  const std::string file = U8(path);
  const std::string folder = EngineTempFolder();
  // Preview mode uses "heift" from the converter folder, otherwise "heif".
  const std::string program = ConverterFolder() + (preview ? "/heift" : "/heif");
  WriteRawLog("heif2image '%s' thumb=%d: exe='%s' exeExists=%d tmpDir='%s'", file.c_str(), preview ? 1 : 0,
              program.c_str(), Exists(program) ? 1 : 0, folder.c_str());
  // EXIF is taken from the container before the size check, so it is captured even when the
  // picture is refused.
  if (exif) ExtractHeicExif(path, *exif);
  if (!DeclaredWithinLimit(path, picture->GetMaxPixels(), "heif2image")) return false;

  const std::string copy = CopyToTemp(path, "heicX", ".heic");
  if (copy.empty()) {
    WriteRawLog("heif2image: CopyFile to '%s' failed err=%lu", folder.c_str(), static_cast<unsigned long>(errno));
    return false;
  }
  bool answer = false;
  const std::string jpg = OutputName("heicXout", ".jpg");
  // The first attempt writes a JPEG at quality 100. A PNG attempt follows only if this leaves no
  // valid picture.
  RunCommand(program, {BaseName(copy), BaseName(jpg), "-q", "100"}, folder);
  const bool jpgExists = Exists(jpg);
  WriteRawLog("heif2image: jpg attempt exists=%d out='%s'", jpgExists ? 1 : 0, jpg.c_str());
  if (jpgExists) {
    picture->Destroy();
    picture->Load(W(jpg), static_cast<uint32_t>(GetImageFormatFromExt(W(jpg))));
    // The EXIF is read back from the converter's JPEG only when the container gave none. Files
    // under 5 bytes or over 67,108,863 bytes are skipped.
    if (exif && exif->empty()) {
      std::error_code ec;
      const auto size = fs::file_size(jpg, ec);
      if (!ec && size >= 5 && size <= 67108863) {
        std::ifstream in(jpg, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ExtractExifApp1(bytes.data(), bytes.size(), *exif);
      }
    }
    Remove(jpg);
    answer = picture->IsValid();
  }
  if (!answer) {
    const std::string png = OutputName("heicXout", ".png");
    RunCommand(program, {BaseName(copy), BaseName(png)}, folder);
    if (Exists(png)) answer = LoadAndDelete(png, *picture, static_cast<uint32_t>(GetImageFormatFromExt(W(png))));
  }
  // Past the size check, the copy is removed on every path. The JPEG is removed right after
  // loading, and the PNG by LoadAndDelete.
  Remove(copy);
  WriteRawLog("heif2image '%s' thumb=%d: result=%d valid=%d", file.c_str(), preview ? 1 : 0, answer ? 1 : 0,
              picture->IsValid() ? 1 : 0);
  return answer;
}

bool DecodeAvifToPng(const std::wstring& source, std::string& output) {
  output.clear();
  if (!DeclaredWithinLimit(source, GetMaxPicturePixels(), "DecodeAvifToPng")) return false;
  const std::string copy = CopyToTemp(source, "avi", ".avif");
  if (copy.empty()) return false;
  output = OutputName("avo", ".tmp.png");
  RunCommand(ConverterFolder() + "/avifdec", {"--depth", "8", BaseName(copy), BaseName(output)}, EngineTempFolder());
  Remove(copy);
  // True only means the program was run. output is set before it runs, so callers must test
  // whether the file exists.
  return true;
}

bool LoadAvif(const std::wstring& path, CxImage& picture, bool /*preview*/) {
  std::string output;
  // The return value is ignored: the output name and the file's existence decide.
  DecodeAvifToPng(path, output);
  if (output.empty() || !Exists(output)) return false;
  return LoadAndDelete(output, picture, IMAGE_FORMAT_PNG);
}

bool DecodeWebpToPng(const std::wstring& source, std::string& output, bool preview) {
  output.clear();
  if (!DeclaredWithinLimit(source, GetMaxPicturePixels(), "DecodeWebpToPng")) return false;
  const std::string copy = CopyToTemp(source, "wbp", ".webp");
  if (copy.empty()) return false;
  output = OutputName("wbo", ".tmp.png");
  std::vector<std::string> args{BaseName(copy), "-o", BaseName(output)};
  // Preview mode asks dwebp for a picture 200 pixels wide.
  if (preview) args.insert(args.end(), {"-resize", "200", "0"});
  RunCommand(ConverterFolder() + "/dwebp", args, EngineTempFolder());
  Remove(copy);
  return true;
}

bool EncodeWebp(const std::wstring& pngSource, const std::wstring& destination) {
  const std::string copy = CopyToTemp(pngSource, "wci", ".png");
  if (copy.empty()) return false;
  const std::string output = OutputName("wco", ".webp");
  RunCommand(ConverterFolder() + "/cwebp", {BaseName(copy), "-o", BaseName(output)}, EngineTempFolder());
  // A failed copy to the destination is not reported: the error code is not checked and the
  // function still returns true.
  if (Exists(output)) {
    std::error_code ec;
    fs::copy_file(output, platform::ToFsPath(destination), fs::copy_options::overwrite_existing, ec);
  }
  Remove(copy);
  Remove(output);
  return true;
}

void LoadPsd(const std::wstring& path, CxImage& picture) {
  std::unique_ptr<PsdReader> reader;
  try {
    // The reader's constructor may throw. Returning from the catch leaves the picture untouched.
    reader = std::make_unique<PsdReader>(path);
  } catch (...) {
    return;
  }
  picture.Destroy();
  if (!reader->IsComplete()) return;
  const uint32_t w = reader->Width();
  const uint32_t h = reader->Height();
  if (!picture.Create(w, h, 24)) return;
  const uint8_t* rgb = reader->Rgb();
  for (uint32_t i = 0; i < h; ++i) {
    // Source rows run top to bottom and the kit's rows bottom to top: with h = 100, source row 0
    // goes to bits row 99. Channel order is reversed to BGR on the way.
    uint8_t* row = picture.GetBits(h - 1 - i);
    const uint8_t* src = rgb + static_cast<size_t>(i) * w * 3;
    for (uint32_t j = 0; j < w; ++j) {
      row[j * 3] = src[j * 3 + 2];
      row[j * 3 + 1] = src[j * 3 + 1];
      row[j * 3 + 2] = src[j * 3];
    }
  }
}

}  // namespace picture
