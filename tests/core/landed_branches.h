// Branches found by a test's own pass over an image, and the hits they make
// for a set of destinations: what the scan must report, worked out apart
// from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "branch_scan.h"

namespace brantix::oracle {

struct Landed {
    std::uint64_t origin;
    std::uint32_t size;
    std::uint64_t destination;
};

// destinations ascending, as the scan takes them.
inline std::vector<ScanHit> HitsAmong(const std::vector<Landed>& landed,
                                      const std::vector<std::uint64_t>& destinations) {
    std::vector<ScanHit> hits;
    for (const Landed& l : landed) {
        const auto at = std::lower_bound(destinations.begin(), destinations.end(), l.destination);
        if (at == destinations.end() || *at != l.destination) continue;
        hits.push_back({l.origin, l.size, static_cast<std::uint32_t>(at - destinations.begin())});
    }
    return hits;
}

}  // namespace brantix::oracle
