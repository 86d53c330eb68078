// The writers of the BBS ad database, for the test that sweeps every writer
// (platform/testing/writer_registry.h): an add of ad files and a merge of
// another database, each a replacement of the whole file.
#ifndef QAT_MANAGER_ADS_AD_WRITERS_H_
#define QAT_MANAGER_ADS_AD_WRITERS_H_

#include <vector>

#include "platform/testing/writer_registry.h"

namespace qat {

std::vector<Writer> ad_writers();

}  // namespace qat

#endif  // QAT_MANAGER_ADS_AD_WRITERS_H_
