// Archives for play and native ports' packages: the listing check that
// refuses entries which would land outside the destination (or links) and
// archives past the limits of entries and sizes, the unpacking with each
// family's tools in their fallback order under a watch on what they write,
// and the choice of the playable file inside "cache/<stem>". Every refusal
// leaves one log line with its reason. Runs on the calling thread (the core
// thread during a game load, a worker of the native ports); the only shared
// state is KNOWN_EXTS.
#include "content/archive_helper.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "content/content_private.h"

namespace fs = std::filesystem;

namespace {

// A relative path beginning with "-" would be read as an option by the tools.
std::string ToolPathArg(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

// Whether a ".." stands as a whole component of the name ("a/../b").
bool HasParentComponent(const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool IsUnsafeName(const std::string& name, ArchiveKind kind) {
  if (name.size() == 1) return name == "/" || name == "\\";
  if (name[0] == '/' || name[0] == '\\' || name[1] == ':') return true;
  if (kind == ArchiveKind::PortPackage) return HasParentComponent(name);
  return name.find("..") != std::string::npos;
}

// "7z l -slt": every "Path = " line after the first (which names the archive
// itself) names an entry.
std::string NamesFromTechnicalListing(const std::string& text) {
  std::string names;
  bool first = true;
  ContentForEachLine(text, [&](std::string_view line) {
    if (line.size() < 7 || line.compare(0, 7, "Path = ") != 0) return;
    if (first) {
      first = false;
      return;
    }
    names += line.substr(7);
    names += '\n';
  });
  return names;
}

bool StartsWith(std::string_view text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A technical listing shows a link through its mode ("Attributes = A lrwx...",
// "Mode = lrwx...") or a non-empty "Symbolic Link" / "Hard Link" field.
bool TechnicalListingHasLink(const std::string& text) {
  bool link = false;
  ContentForEachLine(text, [&](std::string_view line) {
    if ((StartsWith(line, "Symbolic Link = ") && line.size() > 16) || (StartsWith(line, "Hard Link = ") && line.size() > 12))
      link = true;
    if (StartsWith(line, "Attributes = ") || StartsWith(line, "Mode = ")) {
      const std::string_view value = line.substr(line.find('=') + 1);
      if (value.find(" l") != std::string_view::npos || value.find(" h") != std::string_view::npos) link = true;
    }
  });
  return link;
}

// Long listings ("tar -tvf", "bsdtar -tvf", "unzip -Z -l") begin each entry
// line with its type: "l" a symbolic link, "h" a hard link.
bool LongListingHasLink(const std::string& text) {
  bool link = false;
  ContentForEachLine(text, [&](std::string_view line) {
    if (line.size() > 10 && (line[0] == 'l' || line[0] == 'h') && (line[1] == 'r' || line[1] == '-')) link = true;
  });
  return link;
}

// The last listing tool that ran, for the log line of a listing that failed.
struct LastListing {
  std::string tool;
  int rc = 0;
  std::string tail;
};

// A capture of a listing; a listing past the text cap is noted in totals.
int CaptureListing(const std::vector<std::string>& argv, std::string& output, ArchiveListingTotals* totals,
                   LastListing* last) {
  const size_t before = output.size();
  const int rc = RunHiddenCommandCaptureOutput(argv, output);
  if (rc == kToolOutputTooLarge) totals->listing_too_large = true;
  last->tool = argv[0];
  last->rc = rc;
  last->tail = rc == 0 ? std::string() : ArchiveOutputTail(output.substr(before));
  return rc;
}

std::string ListingFailure(const LastListing& last) {
  std::string why = "listagem falhou: " + last.tool +
                    (last.rc < 0 ? " nao pode ser iniciado ou foi interrompido"
                                 : " saiu com status " + std::to_string(last.rc));
  if (!last.tail.empty()) why += ": " + last.tail;
  return why;
}

// An entry name as a log line shows it: hostile archives choose them, so
// only their beginning.
std::string NameForLog(std::string_view name) {
  constexpr size_t kMax = 200;
  return name.size() <= kMax ? std::string(name) : std::string(name.substr(0, kMax)) + "...";
}

// True when the archive must not be unpacked: an entry name that would land
// outside the destination, a link entry (games only), no listing at all, or
// a listing past the text or entry limits; each logged with its reason.
// Fills totals with the entries and unpacked bytes the listings announce.
bool ArchiveHasUnsafeEntry(const std::string& archive_path, ArchiveKind kind, ArchiveListingTotals* totals) {
  static const char* const kListingTooLarge = "listagem com mais de 16 MiB de texto";
  const std::string ext = ContentLowerExtension(archive_path);
  const std::string archive = ToolPathArg(archive_path);
  std::string names;
  int rc = -1;
  bool has_link = false;
  // The name listings print names only; a second listing that shows entry
  // types (and sizes) finds links (the technical listing of 7z shows all at once).
  std::vector<std::string> type_listing;
  ArchiveSizeListing sizes = kSizesTar;
  std::string technical;
  LastListing last;
  if (ext == ".zip") {
    rc = CaptureListing({"unzip", "-Z1", archive}, names, totals, &last);
    type_listing = {"unzip", "-Z", "-l", archive};
    sizes = kSizesZipInfo;
  } else if (ext == ".7z" || ext == ".rar") {
    rc = CaptureListing({"7z", "l", "-slt", archive}, technical, totals, &last);
    if (rc == 0) {
      names = NamesFromTechnicalListing(technical);
      has_link = TechnicalListingHasLink(technical);
    } else if (!totals->listing_too_large) {
      technical.clear();
      if (ext == ".rar") {
        names.clear();
        rc = CaptureListing({"unrar", "lb", archive}, names, totals, &last);
      }
      if (rc != 0 && !totals->listing_too_large) {
        names.clear();
        rc = CaptureListing({"bsdtar", "-tf", archive}, names, totals, &last);
      }
      type_listing = {"bsdtar", "-tvf", archive};
      sizes = kSizesBsdtar;
    }
  } else {
    rc = CaptureListing({"tar", "-tf", archive}, names, totals, &last);
    type_listing = {"tar", "-tvf", archive};
    if (ext == ".iso" && rc == 0 && names.find_first_not_of(" \t\r\n") == std::string::npos) {
      // A disc image begins with zeros that tar reads as an empty archive;
      // 7z, the extraction's next tool, lists it with its entry types.
      names.clear();
      rc = CaptureListing({"7z", "l", "-slt", archive}, technical, totals, &last);
      if (rc == 0) {
        names = NamesFromTechnicalListing(technical);
        has_link = TechnicalListingHasLink(technical);
      }
      type_listing.clear();
    }
  }
  if (totals->listing_too_large) {
    ArchiveLogRefusal(archive_path, kListingTooLarge);
    return true;
  }
  if (rc != 0) {
    ArchiveLogRefusal(archive_path, ListingFailure(last));
    return true;
  }
  // Counted before anything is split or unpacked: a million entries must
  // cost neither memory nor a million files.
  totals->entries = ArchiveCountNames(names);
  if (totals->entries > kArchiveMaxEntries) {
    ArchiveLogRefusal(archive_path, "mais de " + std::to_string(kArchiveMaxEntries) + " entradas");
    return true;
  }
  bool unsafe = false;
  ContentForEachLine(names, [&](std::string_view name) {
    if (unsafe || name.empty() || !IsUnsafeName(std::string(name), kind)) return;
    unsafe = true;
    ArchiveLogRefusal(archive_path, "entrada insegura: " + NameForLog(name));
  });
  if (unsafe) return true;
  // A package's links are judged in the unpacked folder, where their targets
  // can be read (a zip listing does not show them); its listing still gives
  // the sizes.
  static const char* const kLinkEntry = "entrada que e um link (simbolico ou fisico)";
  const bool refuse_links = kind == ArchiveKind::Game;
  if (refuse_links && has_link) {
    ArchiveLogRefusal(archive_path, kLinkEntry);
    return true;
  }
  if (type_listing.empty()) {
    ArchiveAddListingSizes(kSizesSevenZipTechnical, technical, totals);
    return false;
  }
  std::string types;
  if (CaptureListing(type_listing, types, totals, &last) != 0) {
    ArchiveLogRefusal(archive_path, totals->listing_too_large ? std::string(kListingTooLarge) : ListingFailure(last));
    return true;
  }
  if (refuse_links && LongListingHasLink(types)) {
    ArchiveLogRefusal(archive_path, kLinkEntry);
    return true;
  }
  ArchiveAddListingSizes(sizes, types, totals);
  return false;
}

// Removes the folder with everything in it and creates it again.
void ResetFolder(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
}

bool FolderHasEntries(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec) && !ec;
}

// Playable-file extensions by priority. No archive extension: a file found
// inside an unpacked archive is never unpacked again.
const std::vector<std::string>& KnownExts() {
  static const std::vector<std::string> KNOWN_EXTS = {
      ".m3u", ".cue", ".chd", ".toc", ".iso", ".gdi", ".cdi", ".gcm", ".rvz", ".wbfs", ".cso", ".pbp", ".hdi",
      ".d88", ".88d", ".d98", ".98d", ".fdi", ".fdd", ".2hd", ".tfd", ".nfd", ".dup", ".cmd", ".nhd", ".d77",
      ".h0",  ".h1",  ".h2",  ".h3",  ".h4",  ".h5",  ".h6",  ".hdd", ".hdm", ".xdf", ".z64", ".n64", ".v64",
      ".sfc", ".smc", ".nes", ".fds", ".md",  ".gen", ".smd", ".sms", ".gg",  ".sg",  ".pce", ".sgx", ".pcfx",
      ".neo", ".gb",  ".gbc", ".gba", ".nds", ".3ds", ".cia", ".32x", ".a26", ".a52", ".a78", ".j64", ".jag",
      ".lnx", ".col", ".ws",  ".wsc", ".ngp", ".ngc", ".adf", ".hdf", ".lha", ".d64", ".t64", ".prg", ".crt",
      ".tzx", ".tap", ".z80", ".sna", ".dsk", ".cas", ".mx1", ".mx2", ".bin", ".rom",
  };
  return KNOWN_EXTS;
}

// The extraction folder for play, "cache/<stem>" as an absolute path; empty
// when the stem names no folder of its own inside "cache" (an archive named
// "..zip" or "...zip" would otherwise point at the working folder or above).
std::string PlayFolderFor(const std::string& archive) {
  std::string stem;
  try {
    stem = fs::path(archive).stem().string();
  } catch (...) {
    return "";
  }
  if (stem.empty() || stem == "." || stem == "..") return "";
  std::error_code ec;
  const fs::path cache = fs::absolute("cache", ec);
  if (ec) return "";
  fs::create_directories(cache, ec);
  const fs::path cache_real = fs::canonical(cache, ec);
  if (ec) return "";
  const fs::path dest = cache / stem;
  const fs::path dest_real = fs::weakly_canonical(dest, ec);
  if (ec || dest_real.parent_path() != cache_real || dest_real.filename() != stem) return "";
  return dest.string();
}

}  // namespace

bool ArchiveIsCompressed(const std::string& path) {
  const std::string ext = ContentLowerExtension(path);
  return ext == ".zip" || ext == ".rar" || ext == ".tar" || ext == ".7z" || ext == ".gz";
}

bool ArchiveExtractAll(const std::string& archive_path, const std::string& destination, ArchiveKind kind) {
  std::error_code ec;
  if (archive_path.empty() || destination.empty() || !fs::exists(archive_path, ec)) return false;
  ArchiveListingTotals totals;
  if (ArchiveHasUnsafeEntry(archive_path, kind, &totals) || !ArchiveListingFits(archive_path, totals, destination))
    return false;
  const bool package = kind == ArchiveKind::PortPackage;
  fs::create_directories(destination, ec);

  const std::string ext = ContentLowerExtension(archive_path);
  const std::string archive = ToolPathArg(archive_path);
  const std::string dest = ToolPathArg(destination);
  const std::vector<std::string> unzip = {"unzip", "-o", archive, "-d", dest};
  // A package's links that climb to a folder of the package itself ("lib/x.so
  // -> ../x.so.1") are ones 7z drops unless told to keep them; links out of
  // the destination it refuses either way.
  const std::vector<std::string> sevenzip =
      package ? std::vector<std::string>{"7z", "x", "-y", "-snld", "-o" + dest, archive}
              : std::vector<std::string>{"7z", "x", "-y", "-o" + dest, archive};
  const std::vector<std::string> unrar = {"unrar", "x", "-o+", "-y", archive, dest + "/"};
  const std::vector<std::string> bsdtar = {"bsdtar", "-xf", archive, "-C", dest};
  const std::vector<std::string> tar = {"tar", "-xf", archive, "-C", dest};

  // Each step: the tool and whether the folder is reset before it runs.
  // 7z refuses some links a package may hold (a chain "a -> b -> c" inside
  // it): unzip then unpacks the zip afresh, and the installer checks every
  // link of what it wrote as it checks 7z's.
  std::vector<std::pair<const std::vector<std::string>*, bool>> steps;
  if (ext == ".zip" && package) {
    steps = {{&sevenzip, false}, {&unzip, true}};
  } else if (ext == ".zip") {
    steps = {{&unzip, false}, {&sevenzip, false}};
  } else if (ext == ".7z") {
    steps = {{&sevenzip, false}, {&bsdtar, true}};
  } else if (ext == ".rar") {
    steps = {{&sevenzip, false}, {&unrar, true}, {&bsdtar, true}};
  } else {
    steps = {{&tar, false}, {&sevenzip, false}};
  }
  // Listings can lie about sizes, and a tool writes what the data holds:
  // what it writes is measured while it runs.
  ArchiveUnpackWatch watch;
  watch.destination = destination;
  watch.declared_bytes = totals.unpacked_bytes;
  watch.base_bytes = FolderBytes(destination);
  std::string failures;  // every tool that failed, with the end of its output
  for (const auto& step : steps) {
    if (ArchiveStopRequested()) return false;
    if (step.second) {
      ResetFolder(destination);
      watch.base_bytes = 0;
    }
    ArchiveToolRun run;
    if (!RunHiddenCommand(*step.first, &watch, &run)) {
      // A stop is no fault of the archive and says nothing.
      if (run.stopped) return false;
      if (!run.limit_passed.empty()) {
        fs::remove_all(destination, ec);
        ArchiveLogFailure(archive_path, "extracao interrompida: " + run.limit_passed);
        return false;
      }
      const std::string tail = ArchiveOutputTail(run.output_tail);
      failures += (failures.empty() ? "" : "; ") + (*step.first)[0] + " " + run.failure;
      if (!tail.empty()) failures += ": " + tail;
      // A tool that stopped after writing part of a package may have refused
      // an entry on purpose (a file to be written through a link): no later
      // tool unpacks what it refused, except unzip after 7z (above), which
      // starts afresh. One that wrote nothing (not installed, or it cannot
      // read the format) hands the package on.
      if (package && ext != ".zip" && FolderHasEntries(destination)) {
        ArchiveLogFailure(archive_path, "extracao parou no meio: " + failures);
        return false;
      }
      continue;
    }
    if (FolderHasEntries(destination)) return true;
    // tar "unpacks" a disc image as an empty archive; 7z reads it.
    if (ext != ".iso") {
      ArchiveLogFailure(archive_path, "nada extraido (arquivo vazio)");
      return false;
    }
  }
  ArchiveLogFailure(archive_path, "extracao falhou: " + (failures.empty() ? std::string("nada extraido") : failures));
  return false;
}

bool ArchiveExtractRom(const std::string& archive, std::string& content, std::string& core) {
  std::error_code ec;
  if (archive.empty() || !fs::exists(archive, ec)) return false;
  const std::string ext = ContentLowerExtension(archive);

  // Neo Geo sets are zips the core reads itself.
  if (archive.find("NeoGeo") != std::string::npos && ext == ".zip") {
    content = archive;
    core = "cores/neogeo.dll";
    return true;
  }

  const std::string dest = PlayFolderFor(archive);
  if (dest.empty()) return false;
  fs::remove_all(dest, ec);
  if (!ArchiveExtractAll(archive, dest)) {
    // A refused, failed or stopped unpacking leaves nothing behind; the
    // folder is the checked one inside "cache", and removing it follows no
    // link.
    fs::remove_all(dest, ec);
    return false;
  }

  // Only regular files inside the folder count; links are not followed.
  std::vector<std::string> files;
  std::string why = "nenhum arquivo com core conhecido";
  try {
    for (fs::recursive_directory_iterator it(dest), end; it != end; ++it) {
      if (it->symlink_status().type() == fs::file_type::regular) files.push_back(it->path().string());
    }
    for (const std::string& known : KnownExts()) {
      for (const std::string& file : files) {
        if (ContentLowerExtension(file) != known) continue;
        std::string candidate = file;
        if (known == ".cue" || known == ".m3u" || known == ".gdi" || known == ".toc") {
          if (!(known == ".cue" ? SanitizeCue(file, candidate) : SanitizeDiscList(file, candidate))) {
            // Every entry of the list was missing or led out of the folder.
            why = "lista " + NameForLog(fs::relative(file, dest).string()) + " sem nenhuma entrada presente na pasta";
            continue;
          }
        }
        std::string chosen = ArchiveResolveCoreForPath(candidate, archive);
        if (!chosen.empty()) {
          content = candidate;
          core = chosen;
          return true;
        }
      }
    }
  } catch (...) {
    why = "pasta extraida ilegivel";
  }
  // Nothing here will be played: the folder goes, as a refused unpacking's.
  fs::remove_all(dest, ec);
  ArchiveLogFailure(archive, "sem jogo reconhecido - " + why);
  return false;
}
