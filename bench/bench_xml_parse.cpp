// Parse throughput of CXMLDocument against pugixml (default DOM parse) on
// the same generated inputs in the same run, and the cost of path lookups.
//
//   bench_xml_parse [--repeat N] [--mb SIZE] [--no-lookups] [--dump DIR]
//
// --dump writes the generated inputs to DIR (for profiling them elsewhere).
//
// Prints one line per input with both speeds in MB/s and their ratio
// (ours / pugixml; >= 1.0 means at least as fast).
#if !KZ_HAVE_PUGIXML
#error "bench_xml_parse needs pugixml (Debian libpugixml-dev)"
#endif
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime_data/xml_document.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Deterministic pseudo-random numbers, so every run sees the same inputs.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
};

// Many elements with attributes, as in a large setup manifest.
std::string ManifestDoc(size_t target, int* fileCount) {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<KZBootstrapperRTData MainScript=\"main.lua\">\r\n";
    s.reserve(target + 4096);
    Rng rng;
    int n = 0;
    s += "  <ArchiveFiles>\r\n";
    char buf[512];
    while (s.size() < target / 2) {
        std::snprintf(buf, sizeof buf,
                      "    <File Id=\"file%06d.dll\" Comp=\"%u\" Offset=\"%u\" Length=\"%u\" "
                      "Version=\"%u.%u.%u.%u\" Hash=\"%08x%08x%08x%08x\"/>\r\n",
                      n, rng.Next() % 2, rng.Next(), rng.Next() % 1000000, rng.Next() % 10,
                      rng.Next() % 10, rng.Next() % 1000, rng.Next() % 100, rng.Next(), rng.Next(),
                      rng.Next(), rng.Next());
        s += buf;
        ++n;
    }
    s += "  </ArchiveFiles>\r\n  <Components>\r\n";
    int c = 0;
    while (s.size() < target) {
        std::snprintf(buf, sizeof buf,
                      "    <Component Id=\"comp%d\" Guid=\"{%08X-1234-5678-9ABC-%08X0000}\" Feature=\"Main\">\r\n"
                      "      <Registry Root=\"HKLM\" Key=\"Software\\Vendor\\Product%d\" Name=\"Path\" Value=\"[INSTALLDIR]\"/>\r\n"
                      "      <Shortcut Name=\"Product &amp; Tools %d\" Target=\"[INSTALLDIR]app%d.exe\"/>\r\n"
                      "    </Component>\r\n",
                      c, rng.Next(), rng.Next(), c, c, c);
        s += buf;
        ++c;
    }
    s += "  </Components>\r\n</KZBootstrapperRTData>\r\n";
    *fileCount = n;
    return s;
}

// Long runs of text with a few entities and inline elements.
std::string TextDoc(size_t target) {
    static const char* words[] = {"setup", "installer", "package", "the", "runtime", "reads",
                                  "archive", "and", "writes", "files", "to", "disk", "with",
                                  "progress", "messages", "&amp;", "&lt;notes&gt;", "version"};
    std::string s = "<?xml version=\"1.0\"?>\r\n<Document>\r\n";
    s.reserve(target + 8192);
    Rng rng;
    int p = 0;
    while (s.size() < target) {
        s += "<Para id=\"p" + std::to_string(p++) + "\">";
        int len = 200 + int(rng.Next() % 3000);
        int start = int(s.size());
        while (int(s.size()) - start < len) {
            s += words[rng.Next() % (sizeof words / sizeof *words)];
            s += (rng.Next() % 97 == 0) ? "\r\n" : " ";
            if (rng.Next() % 211 == 0) s += "<b>bold</b> ";
        }
        s += "</Para>\r\n";
    }
    s += "</Document>\r\n";
    return s;
}

// Deep nesting: blocks of 1000 levels, each with a little content.
std::string NestedDoc(size_t target) {
    std::string s = "<Root>";
    s.reserve(target + 65536);
    const int depth = 1000;
    int block = 0;
    while (s.size() < target) {
        for (int i = 0; i < depth; ++i) {
            s += "<Level n=\"";
            s += std::to_string(i);
            s += "\">";
        }
        s += "leaf " + std::to_string(block++);
        for (int i = 0; i < depth; ++i) s += "</Level>";
        s += "\r\n";
    }
    s += "</Root>";
    return s;
}

struct Result {
    double ours;  // seconds, best of repeat
    double pugi;
};

// Best time of `repeat` parses, each into a new document (built before and
// destroyed after the timed call), after one warm-up parse. Each parser runs
// its block alone, so that neither works in memory the other just freed.
template <class F>
double BestOf(int repeat, F parse) {
    parse();
    double best = 1e9;
    for (int i = 0; i < repeat; ++i) best = std::min(best, parse());
    return best;
}

Result TimeParse(const std::string& text, int repeat, bool* okOut) {
    bool ok = true;
    Result r;
    r.ours = BestOf(repeat, [&] {
        auto doc = std::make_unique<CXMLDocument>();
        auto t0 = Clock::now();
        ok = doc->Parse(std::string_view(text)) && ok;
        return Since(t0);
    });
    r.pugi = BestOf(repeat, [&] {
        auto doc = std::make_unique<pugi::xml_document>();
        auto t0 = Clock::now();
        ok = bool(doc->load_buffer(text.data(), text.size())) && ok;
        return Since(t0);
    });
    *okOut = ok;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 7;
    size_t mb = 20;
    bool lookups = true;
    const char* dump = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--mb") && i + 1 < argc) mb = size_t(std::max(1, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--no-lookups")) lookups = false;
        else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) dump = argv[++i];
    }
    const size_t target = mb << 20;
    int files = 0;
    struct Input {
        const char* name;
        std::string text;
    } inputs[] = {
        {"manifest", ManifestDoc(target, &files)},
        {"text-heavy", TextDoc(target)},
        {"deeply-nested", NestedDoc(target)},
    };

    if (dump) {
        for (const Input& in : inputs) {
            std::string path = std::string(dump) + "/" + in.name + ".xml";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(in.text.data(), 1, in.text.size(), f) != in.text.size()) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 2;
            }
            std::fclose(f);
        }
    }
    std::printf("XML parse throughput, best of %d runs (MB = 2^20 bytes)\n", repeat);
    std::printf("%-14s %9s %12s %12s %8s\n", "input", "MB", "ours MB/s", "pugixml MB/s", "ratio");
    bool allOk = true;
    double worst = 1e9;
    for (const Input& in : inputs) {
        bool ok = false;
        Result r = TimeParse(in.text, repeat, &ok);
        double size = double(in.text.size()) / (1 << 20);
        double ratio = r.pugi / r.ours;
        worst = std::min(worst, ratio);
        std::printf("%-14s %9.1f %12.1f %12.1f %8.2f%s\n", in.name, size, size / r.ours,
                    size / r.pugi, ratio, ok ? "" : "  (parse failed!)");
        allOk = allOk && ok;
    }

    std::printf("lowest parse ratio: %.2f\n", worst);
    if (!lookups) return allOk ? 0 : 1;

    // A thousand path lookups on the manifest, against pugixml's XPath.
    CXMLDocument doc;
    doc.Parse(std::string_view(inputs[0].text));
    pugi::xml_document pdoc;
    pdoc.load_buffer(inputs[0].text.data(), inputs[0].text.size());
    Rng rng;
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "file%06d.dll", int(rng.Next() % uint32_t(files)));
        ids.push_back(id);
    }
    int found = 0;
    auto t0 = Clock::now();
    for (const std::string& id : ids) {
        doc.ResetPosition();
        if (doc.FindElement("/KZBootstrapperRTData/ArchiveFiles/File[@Id='" + id + "']")) ++found;
    }
    double ours = Since(t0);
    int pfound = 0;
    t0 = Clock::now();
    for (const std::string& id : ids) {
        std::string xp = "/KZBootstrapperRTData/ArchiveFiles/File[@Id='" + id + "']";
        if (pdoc.select_node(xp.c_str())) ++pfound;
    }
    double pugi = Since(t0);
    std::printf("1000 FindElement lookups among %d siblings: %.1f ms (%.1f us each); "
                "pugixml XPath: %.1f ms; ratio %.2f; found %d/%d\n",
                files, ours * 1e3, ours * 1e3, pugi * 1e3, pugi / ours, found, pfound);
    // Positional lookups walk sibling links only.
    t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        doc.ResetPosition();
        std::string p = "/KZBootstrapperRTData/ArchiveFiles/File[" +
                        std::to_string(1 + rng.Next() % uint32_t(files)) + "]";
        if (doc.FindElement(p)) ++found;
    }
    std::printf("1000 FindElement lookups by position (File[n]): %.1f ms\n", Since(t0) * 1e3);
    return allOk ? 0 : 1;
}
