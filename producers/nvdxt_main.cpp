// nvdxt: the nVidia producer, a DXT compressor over NVIDIA Texture Tools (see nvdxt_usage()).
#include <string>
#include <vector>

#include "producers/producer_run.h"

int main(int argc, char** argv) {
    return velmira::producer_main(velmira::producer_kind::nvidia,
                                  std::vector<std::string>(argv + 1, argv + argc));
}
