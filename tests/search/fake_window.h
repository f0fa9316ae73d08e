// A window stand-in that records what the search code does to the controls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "search/controls.h"

namespace vorquel::testing {

class FakeWindow : public WindowControls {
  public:
    // Registering in the constructor sends every control call from the search code to this object
    // for as long as it lives.
    FakeWindow() { SetWindowControls(this); }
    // The registration is cleared only while this object is still the current one, so it never
    // unregisters a newer window, nor one already dropped by DestroyWindow.
    ~FakeWindow() override {
        if (CurrentWindowControls() == this)
            SetWindowControls(nullptr);
    }

    std::map<std::string, Text> contents;
    std::map<std::string, int> ticked;
    std::map<std::string, Text> captions;
    // Unlike captions, which keeps only the last text for each control, this keeps every
    // SetCaption call in order, so a test can see the intermediate captions too.
    std::vector<std::pair<std::string, Text>> captionHistory;
    std::map<std::string, int> disabled;
    std::map<std::string, std::uint32_t> colours;
    std::vector<Text> rows;
    std::filesystem::path nextFileName;  // what the next file dialog answers
    std::vector<Text> messages;
    bool destroyed = false;

    // These reads use the maps' operator[], so a control that was never set reads as empty text or
    // 0, and reading it also adds that entry to the map.
    Text ReadContent(const char* c) override { return contents[c]; }
    int ReadTicked(const char* c) override { return ticked[c]; }
    void SetCaption(const char* c, const Text& t) override {
        captions[c] = t;
        captionHistory.emplace_back(c, t);
    }
    void SetDisabled(const char* c, int d) override { disabled[c] = d; }
    void SetBackgroundColour(const char* c, std::uint32_t rgb) override { colours[c] = rgb; }
    void RemoveAllRows(const char*) override { rows.clear(); }
    // The new blank row goes in at position and pushes later rows down, so inserting at 0 puts the
    // newest row on top. position must lie between 0 and the current row count.
    int InsertRow(const char*, int position) override {
        rows.insert(rows.begin() + position, Text());
        return position;
    }
    // The column is ignored: the fake holds one text per row, and row must already exist.
    void SetCellText(const char*, int row, int, const Text& t) override { rows[row] = t; }
    int RowCount(const char*) override { return static_cast<int>(rows.size()); }
    Text CellText(const char*, int row, int) override { return rows[row]; }
    void ShowDialog(const char*) override {}
    std::filesystem::path ChosenFileName(const char*) override { return nextFileName; }
    void ShowMessage(const Text& m, int) override { messages.push_back(m); }
    // Marks the window gone and unregisters it at once, so later control calls no longer reach
    // this object.
    void DestroyWindow() override {
        destroyed = true;
        SetWindowControls(nullptr);
    }
};

}  // namespace vorquel::testing
