// Xbox 360 disc-image and executable helpers. Dumping a disc and decoding its
// executable is only available on Windows; here every operation fails with
// "somente Windows", so an Xbox 360 port is ready only when the user has put
// its game files in place by other means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace x360 {

// One file listed from an Xbox 360 disc image.
struct XisoFile {
  std::string path;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool is_directory = false;
};

// What is read from an Xbox 360 executable's header.
struct XexInfo {
  uint32_t base_address = 0;
  uint32_t entry_point = 0;
  uint32_t image_size = 0;
  std::string title_id;
};

bool XisoFindPartition(const std::string& image_path, uint64_t& partition_offset, std::string& error);
bool XisoExtract(const std::string& image_path, const std::string& output_folder, std::string& error,
                 const std::function<void(uint64_t done, uint64_t total)>& progress);
bool XisoListFromMemory(const std::vector<uint8_t>& image, std::vector<XisoFile>& files, std::string& error);
bool XexParse(const std::vector<uint8_t>& xex, XexInfo& info, std::string& error);
bool XexDecodeImage(const std::vector<uint8_t>& xex, std::vector<uint8_t>& image, uint64_t& base,
                    std::string& error);
bool X360BuildRecompInputs(const std::vector<uint8_t>& xex, const std::vector<std::string>& options,
                           std::vector<uint8_t>& image, std::vector<uint8_t>& config, std::string& name,
                           std::string& error);
// Empty here.
std::string Sha256Hex(const void* data, size_t size);
// The digest built in for a known file name; none here.
bool FindEmbeddedSha256(const std::string& name, std::string* digest = nullptr);

}  // namespace x360
