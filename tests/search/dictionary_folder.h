// A test with a folder of its own for dictionary files, and no dictionary loaded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/dictionary_state.h"

namespace vorquel::testing {

class DictionaryFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vorquel-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        g_dictFile = 0;
        g_dictCount = 0;
    }
    void TearDown() override {
        CloseFile(g_dictFile);
        std::filesystem::remove_all(dir_);
    }
    // Writes the bytes to a file of the folder (in sub-folders made as needed) and
    // gives its full name.
    std::filesystem::path WriteDictionary(const std::string& fileName, const std::string& bytes) {
        std::filesystem::path p = dir_ / fileName;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    std::filesystem::path dir_;
};

}  // namespace vorquel::testing
