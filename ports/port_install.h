// The native ports' installer: finds a port's release (the code host's API
// or the port's own downloads document), chooses the one file built for
// 64-bit Linux, downloads and verifies it and unpacks it into ports/<id>.
// Private to ports/: the launcher and the tests include it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

struct PortDefinition;

// One downloadable file of a release, as the release text lists it.
struct GhAsset {
  std::string name;
  std::string url;
  // The SHA-256 the code host gives for the file (its "digest" member,
  // "sha256:" and 64 hexadecimal digits), lower-cased; empty when the entry
  // gives none, gives null, or gives something else (then digest_malformed).
  std::string sha256 = std::string();
  bool digest_malformed = false;
  // The bytes the code host gives for the file (its "size" member); 0 when
  // the entry gives none (or no plain number).
  uint64_t size = 0;
};

// The file an install leaves in ports/<id> while it writes there; a folder
// that still holds it was not installed completely and counts as not
// installed.
extern const char* const kPortInstallingMarker;

// The files of a release text of the code host's API (one release or a list
// of them), in the order they are listed; scanned as text: the "name" member
// before each "browser_download_url" names the file, and the "digest" and
// "size" members of the same entry give its SHA-256 and its size.
std::vector<GhAsset> ParseReleaseAssets(const std::string& release_text);
// 0 for 64-bit x86 or no marker, 1 for 32-bit x86, 2 for ARM (lower-cased
// file name).
int ArchPreferenceRank(const std::string& lower_name);
// Whether any needle occurs in text (an empty needle always does).
bool ContainsAny(const std::string& text, std::initializer_list<const char*> needles);
// Whether a release file (lower-cased name) is a build for this platform.
bool ReleaseAssetIsLinuxCandidate(const std::string& lower_name);
// The index of the release file to install among assets (already filtered
// by the catalog's digests), or -1 when none is a Linux build.
int ChooseReleaseAsset(const std::vector<GhAsset>& assets);
// Reads the "linux" address of a port's downloads document; false when it
// has none or it is not https.
bool ParseDownloadsDocument(const std::string& text, std::string& url);

// The base address of the code host's REST API (a remote-service setting).
std::string PortGithubApiBase();

// The entries directly inside folder in directory order; empty when it
// cannot be read (the listing stops at the first error, never throws).
std::vector<std::filesystem::directory_entry> PortListFolder(const std::filesystem::path& folder);
// Moves the contents of a lone sub-folder (not a link) of dir up into dir.
void FlattenSingleSubfolder(const std::string& dir);
// Whether the port folder holds the marker of an install that did not end.
bool PortInstallIncomplete(const std::string& dir);
// Whether an unpacked package may move into a port's folder: every entry is a
// folder, a regular file with a single name, or a symbolic link whose target
// is relative and, followed from the link's own folder (chains included),
// stays inside staging. An absolute link, one that leads out or takes part in
// a cycle, a hard link, a device, a FIFO or a socket refuses it; *refused
// then names the reason and the entry.
bool PortStagedPackageIsSafe(const std::string& staging, std::string* refused);

// The whole installation of one catalog entry into ports/<id>, blocking;
// true when an executable resolves there at the end, otherwise false with
// the reason (in the interface language) in error.
bool DownloadAndInstall(const PortDefinition& def, std::string& error);

// Test seams of the launcher: whether no port, worker or hand-over is
// pending, and forgetting all of it (only with no worker or port running).
bool PortLaunchIdleForTest();
void PortLaunchResetForTest();
