/*
 * Keeps learned pacing rates in a file holding one tab-separated key and rate per line.
 * LoadLearnedRates keeps only well-formed, positive, finite rates. SaveLearnedRates merges new
 * rates into those on disk and replaces the file whole through a temporary. LearnedRatesKeeper
 * saves the board's rates when it is destroyed.
 */
#include "availability/pacing/learned_rates.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "availability/cache_folder.h"
#include "availability/pacing/pacing_board.h"

namespace vorquel::availability {

LearnedRates LoadLearnedRates(const std::string& path) {
    LearnedRates rates;
    // A missing or unreadable file gives an empty map, since getline fails at once.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            continue;
        }
        double rate = 0;
        const char* first = line.data() + tab + 1;
        const char* last = line.data() + line.size();
        auto [end, ec] = std::from_chars(first, last, rate);
        // The whole rest of the line must be the number: "2.5" is taken, while "2.5 " or "0" skips
        // the line.
        if (ec != std::errc() || end != last || !std::isfinite(rate) || rate <= 0) {
            continue;
        }
        rates[line.substr(0, tab)] = rate;
    }
    return rates;
}

bool SaveLearnedRates(const std::string& path, const LearnedRates& rates) {
    // Merging keeps the rates of servers this run never asked; a key in both takes the new rate.
    LearnedRates all = LoadLearnedRates(path);
    for (const auto& [key, rate] : rates) {
        all[key] = rate;
    }
    std::filesystem::path file(path);
    std::string why;
    if (file.has_parent_path() && !MakePrivateFolders(file.parent_path(), &why)) {
        return false;
    }
    std::string text = "# Queries a second each registry server took well in the last run\n";
    for (const auto& [key, rate] : all) {
        char number[32];
        auto [end, ec] = std::to_chars(number, number + sizeof number, rate);
        // When to_chars fails the number is written empty, and LoadLearnedRates later skips that
        // line.
        text += key + '\t' + std::string(number, ec == std::errc() ? end : number) + '\n';
    }
    // The process id keeps two runs from sharing a temporary. rename then swaps the whole file in,
    // so a reader never sees half of it.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = close(fd) == 0 && written;
    std::error_code ec;
    if (written) {
        std::filesystem::rename(temporary, file, ec);
    }
    if (!written || ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

LearnedRatesKeeper::~LearnedRatesKeeper() {
    LearnedRates rates = board_->LearnedRates();
    // An empty board writes nothing and leaves the file as it was; a failed save is ignored.
    if (!rates.empty()) {
        SaveLearnedRates(path_, rates);
    }
}

}  // namespace vorquel::availability
