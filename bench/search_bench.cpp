// Search figures: names per second of a dictionary run against the local check
// service, beside the same requests made by the curl command-line tool one after
// another; and the time and peak memory of loading a large dictionary.
//
//   search_bench [--names N] [--load-lines N]
//
// Needs VORQUEL_BIN_DIR (the folder of vorquel-checkd); the curl tool on PATH.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_arguments.h"
#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "search/dictionary.h"
#include "search/dictionary_state.h"
#include "search/search_run.h"
#include "tests/service/checkd_process.h"

namespace {

using namespace vorquel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The controls a run reads, without a window: dictionary mode, COM and NET ticked.
class BenchWindow : public WindowControls {
  public:
    BenchWindow() { SetWindowControls(this); }
    ~BenchWindow() override { SetWindowControls(nullptr); }
    std::filesystem::path fileName;
    int rows = 0;
    Text ReadContent(const char*) override { return Text(); }
    int ReadTicked(const char* c) override {
        std::string box = c;
        return box == "选择框1" || box == "com选择框" || box == "net选择框";
    }
    void SetCaption(const char*, const Text&) override {}
    void SetDisabled(const char*, int) override {}
    void SetBackgroundColour(const char*, std::uint32_t) override {}
    void RemoveAllRows(const char*) override { rows = 0; }
    int InsertRow(const char*, int) override { return ++rows, 0; }
    void SetCellText(const char*, int, int, const Text&) override {}
    int RowCount(const char*) override { return rows; }
    Text CellText(const char*, int, int) override { return Text(); }
    void ShowDialog(const char*) override {}
    std::filesystem::path ChosenFileName(const char*) override { return fileName; }
    void ShowMessage(const Text&, int) override {}
    void DestroyWindow() override {}
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

long KibFromStatus(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

std::string NameOf(int i) {
    return "bench" + std::to_string(i);
}

void NamesPerSecond(int names, const fs::path& dir) {
    // The sample registry: a benchmark run never reaches a registry.
    checkd::testing::Checkd service({"--offline", checkd::testing::SampleRegistryPath()});
    if (!service.Started()) {
        std::printf("could not start %s\n", checkd::testing::CheckdPath().c_str());
        std::exit(1);
    }
    setenv("VORQUEL_CHECK_HOST", service.Address().c_str(), 1);

    fs::path dictionary = dir / "names.txt";
    {
        std::ofstream out(dictionary, std::ios::binary);
        for (int i = 0; i < names; ++i)
            out << NameOf(i) << "\r\n";
    }
    BenchWindow window;
    window.fileName = dictionary;
    OnLoadDictionaryClick();
    auto start = Clock::now();
    OnSearchClick();
    double ours = Seconds(Clock::now() - start);

    // The same form bodies, one transfer after another in one curl process, each on a
    // new connection as ours are.
    fs::path config = dir / "curl.cfg";
    {
        std::ofstream out(config);
        for (int i = 0; i < names; ++i) {
            out << "url = \"" << service.Url() << "\"\n"
                << "data = \"query=" << NameOf(i)
                << "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF&com=.com&net=.net\"\n"
                << "header = \"Connection: close\"\n"
                << "output = \"/dev/null\"\n";
            if (i + 1 < names)
                out << "next\n";
        }
    }
    std::string command = "curl -s -K '" + config.string() + "'";
    start = Clock::now();
    int rc = std::system(command.c_str());
    double curl = Seconds(Clock::now() - start);

    std::printf("dictionary run, %d names, COM+NET, new connection per request\n", names);
    std::printf("  vorquel  %8.3f s  %8.0f names/s  (%d free domains listed)\n", ours, names / ours,
                window.rows);
    std::printf("  curl -K  %8.3f s  %8.0f names/s  (exit %d)\n", curl, names / curl, rc);
    std::printf("  ratio vorquel/curl time: %.2f (goal: within 1.3)\n", ours / curl);
}

void LoadLargeDictionary(int lines, const fs::path& dir) {
    fs::path dictionary = dir / "large.txt";
    {
        std::ofstream out(dictionary, std::ios::binary);
        for (int i = 0; i < lines; ++i)
            out << "name" << i << "\r\n";
    }
    auto fileBytes = static_cast<double>(fs::file_size(dictionary));

    // Reference: reading the file line by line with the standard library.
    auto start = Clock::now();
    std::ifstream in(dictionary, std::ios::binary);
    std::string line;
    long counted = 0;
    while (std::getline(in, line))
        ++counted;
    double reference = Seconds(Clock::now() - start);

    long rssBefore = KibFromStatus("VmRSS:");
    BenchWindow window;
    window.fileName = dictionary;
    start = Clock::now();
    OnLoadDictionaryClick();
    double load = Seconds(Clock::now() - start);
    long peak = KibFromStatus("VmHWM:");

    std::printf("loading a dictionary of %d lines (%.1f MiB)\n", lines, fileBytes / 1048576);
    std::printf("  load     %8.3f s  counted %d  (goal: under 1 s)\n", load, g_dictCount);
    std::printf("  getline  %8.3f s  counted %ld  (reference)\n", reference, counted);
    std::printf("  peak memory growth %.1f MiB = %.2f x the file (goal: under 3)\n",
                (peak - rssBefore) / 1024.0, (peak - rssBefore) * 1024.0 / fileBytes);
    CloseFile(g_dictFile);
}

}  // namespace

int main(int argc, char** argv) {
    int names = 10000;
    int loadLines = 1000000;
    OptionTable table;
    table.AddNumber("--names", "N", "names of the dictionary run (default 10000)", 1, 10'000'000,
                    [&names](long n) { names = static_cast<int>(n); });
    table.AddNumber("--load-lines", "N", "lines of the large dictionary loaded (default 1000000)",
                    1, 100'000'000, [&loadLines](long n) { loadLines = static_cast<int>(n); });
    bench::ReadBenchArguments(std::move(table), "Usage: search_bench [--names N] [--load-lines N]",
                              argc, argv);
    fs::path dir = fs::temp_directory_path() / ("vorquel-search-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The large load runs first, so the peak it measures is its own.
    LoadLargeDictionary(loadLines, dir);
    NamesPerSecond(names, dir);
    fs::remove_all(dir);
    return 0;
}
