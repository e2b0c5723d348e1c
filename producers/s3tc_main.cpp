// s3tc: the S3 producer, a DXT compressor over libsquish (see s3tc_usage()).
#include <string>
#include <vector>

#include "producers/producer_run.h"

int main(int argc, char** argv) {
    return velmira::producer_main(velmira::producer_kind::s3,
                                  std::vector<std::string>(argv + 1, argv + argc));
}
