// Reads a folder of real WHOIS answers against the wording table and prints,
// row by row, whether the table reads each answer as its known truth.
//
//   whois_corpus_check DIR [--whois-servers FILE]
//
// DIR/index.tsv has a header line and then one row per answer, tab-separated:
// file, registry, domain, truth (free, taken or unknown), source. Each answer
// is read with the server table entry of its domain's longest suffix in the
// table (the registry suffix the engine would be given). The last line
// gives "N of M agree, K falsely free"; the exit code is 0 only when every
// row agrees.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "availability/domain_text.h"
#include "availability/whois_wording.h"
#include "bench/bench_arguments.h"

namespace {

using namespace vorquel::availability;

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) {
            return fields;
        }
        from = tab + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string table = DefaultWhoisServersFile();
    vorquel::OptionTable options;
    options.AddFile("--whois-servers", "FILE",
                    "the wording table read (default: the bundled whois-servers.conf)",
                    [&table](std::string_view file) { table = file; });
    constexpr const char* kUsage = "Usage: whois_corpus_check DIR [--whois-servers FILE]";
    std::vector<std::string> folders;
    vorquel::bench::ReadBenchArguments(std::move(options), kUsage, argc, argv, &folders);
    if (folders.size() != 1) {
        std::fprintf(stderr, "whois_corpus_check: one folder of answers expected (see --help)\n");
        return 2;
    }
    const std::string& dir = folders.front();
    WhoisDirectory directory;
    std::string error;
    if (!LoadWhoisDirectory(table, &directory, &error)) {
        std::fprintf(stderr, "whois_corpus_check: %s\n", error.c_str());
        return 2;
    }
    std::ifstream index(dir + "/index.tsv");
    if (!index) {
        std::fprintf(stderr, "whois_corpus_check: cannot read %s/index.tsv\n", dir.c_str());
        return 2;
    }
    std::string line;
    std::getline(index, line);  // header
    int rows = 0, agree = 0, falselyFree = 0;
    std::printf("%-70s %-8s %-8s %s\n", "file", "truth", "read", "decided by");
    while (std::getline(index, line)) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> f = SplitTabs(line);
        if (f.size() < 4) {
            std::fprintf(stderr, "whois_corpus_check: short row: %s\n", line.c_str());
            return 2;
        }
        const std::string& file = f[0];
        std::string domain = LowerAscii(f[2]);
        const std::string& truth = f[3];
        std::ifstream in(dir + "/" + file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "whois_corpus_check: cannot read %s\n", file.c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const WhoisServer* server = WhoisServerOfDomain(directory, domain);
        std::string read = "no-server";
        std::string matched;
        if (server != nullptr) {
            read =
                std::string(VerdictName(ClassifyAnswer(*server, text.str(), domain, {}, &matched)));
        }
        ++rows;
        bool same = read == truth;
        agree += same ? 1 : 0;
        falselyFree += read == "free" && truth != "free" ? 1 : 0;
        std::printf("%-70s %-8s %-8s %s%s\n", file.c_str(), truth.c_str(), read.c_str(),
                    matched.empty() ? "(nothing matched)" : matched.c_str(),
                    same ? "" : "   <-- DISAGREES");
    }
    std::printf("%d of %d agree, %d falsely free\n", agree, rows, falselyFree);
    return agree == rows ? 0 : 1;
}
