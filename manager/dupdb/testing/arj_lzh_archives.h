// Small ARJ and LZH archives built in memory, as arj and lha write them, for
// the tests of identification and of the readers.
#ifndef QAT_MANAGER_DUPDB_TESTING_ARJ_LZH_ARCHIVES_H_
#define QAT_MANAGER_DUPDB_TESTING_ARJ_LZH_ARCHIVES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qat {

// An ARJ header: 0x60 0xEA, the basic header's size, the basic header (a
// first header of 30 bytes: `type` at 6, `method` at 5, the CRC and sizes,
// then the name), its CRC-32 and no extended header.
std::string arj_header(const std::string& name, uint8_t type, uint32_t size, uint32_t crc = 0,
                       uint8_t method = 0);

// An ARJ archive of stored members (method 0), or of members whose data are
// given as they are with `method`, their CRC and size taken from `data`.
std::string arj_archive(const std::vector<std::pair<std::string, std::string>>& members,
                        uint8_t method = 0);

// An LZH archive of one member with a level 0 header of the method given.
std::string lzh_archive(const std::string& method, const std::string& data);

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_TESTING_ARJ_LZH_ARCHIVES_H_
