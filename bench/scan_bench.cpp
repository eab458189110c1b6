// Stands in for `brantix-cli find` until the command is wired: maps IMAGE
// read-only, scans it for branches to the destinations and prints a line per
// hit, so that timing it as a process times what the user will run.
//   scan_bench ISA ARCH BASE IMAGE DESTINATIONS-FILE [calls] [THREADS]
// DESTINATIONS-FILE: hex addresses, one a line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "branch_scan.h"

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "scan_bench: error: %s\n", message.c_str());
    std::exit(2);
}

std::uint64_t Hex(const std::string& text) {
    char* end = nullptr;
    const std::uint64_t value = std::strtoull(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0') Fail("not a hex address: " + text);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) Fail("usage: scan_bench ISA ARCH BASE IMAGE DESTINATIONS-FILE [calls] [THREADS]");
    const auto isa = brantix::ParseIsa(argv[1]);
    const auto arch = brantix::ParseArch(argv[2]);
    if (!isa || !arch) Fail("unknown ISA or core");
    const std::uint64_t base = Hex(argv[3]);
    const bool callsOnly = argc > 6 && std::string(argv[6]) == "calls";
    const unsigned threads = argc > 7 ? static_cast<unsigned>(std::atoi(argv[7])) : 0;

    std::vector<std::uint64_t> destinations;
    std::ifstream list(argv[5]);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) destinations.push_back(Hex(line));
    }
    std::sort(destinations.begin(), destinations.end());
    destinations.erase(std::unique(destinations.begin(), destinations.end()), destinations.end());

    const int fd = open(argv[4], O_RDONLY);
    if (fd < 0) Fail(std::string("cannot open ") + argv[4] + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) Fail("cannot stat the image");
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) Fail(std::string("cannot map the image: ") + std::strerror(errno));

    brantix::ScanRequest request;
    request.isa = *isa;
    request.arch = *arch;
    request.address = base;
    request.bytes = std::span(static_cast<const std::uint8_t*>(map), size);
    request.destinations = destinations;
    request.callsOnly = callsOnly;
    std::vector<brantix::ScanHit> hits;
    brantix::ScanBranchesInBlocks(request, threads, hits);
    for (const brantix::ScanHit& h : hits) {
        std::printf("%llX %u %llX\n", static_cast<unsigned long long>(h.origin), h.size,
                    static_cast<unsigned long long>(destinations[h.destination]));
    }
    return hits.empty() ? 1 : 0;
}
