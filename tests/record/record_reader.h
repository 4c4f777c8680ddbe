// Reads recordings back for tests, independently of the writer: a plain CSV
// split and a token-level VCD reader that follows the declared scopes.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record.h"

namespace kxrecord::testing {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// The header row and the entries; `ok` is false on any malformed row.
struct CsvRecord {
    bool ok = true;
    std::vector<std::string> header;
    std::vector<Entry> entries;
};

inline CsvRecord read_csv(const std::string& text) {
    CsvRecord record;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return {false, {}, {}};
    record.header = split(line, ',');
    while (std::getline(in, line)) {
        auto fields = split(line, ',');
        if (fields.size() != 6) return {false, record.header, record.entries};
        try {
            Entry entry;
            entry.number = std::stoull(fields[0]);
            entry.seconds = std::stod(fields[1]);
            entry.status_id = static_cast<std::uint16_t>(std::stoul(fields[2], nullptr, 16));
            entry.raw = static_cast<std::uint16_t>(std::stoul(fields[3], nullptr, 16));
            entry.conditioned = static_cast<std::uint16_t>(std::stoul(fields[4], nullptr, 16));
            entry.latched = static_cast<std::uint16_t>(std::stoul(fields[5], nullptr, 16));
            record.entries.push_back(entry);
        } catch (...) {
            return {false, record.header, record.entries};
        }
    }
    return record;
}

// Declared wires as "scope.name", the timescale, and one entry per time step
// (number counts the steps; status_id is not in a VCD). The writer closes a
// record with a last step that changes nothing: `end` is that step, and it is
// not an entry.
struct VcdRecord {
    bool ok = false;
    std::string timescale;
    std::vector<std::string> wires;
    std::vector<std::uint64_t> steps;
    std::vector<Entry> entries;
    std::uint64_t end = 0;
};

inline VcdRecord read_vcd(const std::string& text) {
    VcdRecord record;
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    std::map<std::string, std::pair<int, int>> wire_of;  // id -> (register, bit)
    std::string scope;
    size_t k = 0;
    auto until_end = [&](std::vector<std::string>& words) {
        for (++k; k < tokens.size() && tokens[k] != "$end"; ++k) words.push_back(tokens[k]);
        return k < tokens.size();
    };
    bool definitions_ended = false;
    for (; k < tokens.size() && !definitions_ended; ++k) {
        std::vector<std::string> words;
        const std::string keyword = tokens[k];
        if (!until_end(words)) return record;
        if (keyword == "$timescale") {
            for (auto& w : words) record.timescale += w;
        } else if (keyword == "$scope") {
            if (words.size() != 2 || !scope.empty()) return record;
            scope = words[1];
        } else if (keyword == "$upscope") {
            scope.clear();
        } else if (keyword == "$var") {
            if (words.size() != 4 || words[0] != "wire" || words[1] != "1") return record;
            int reg = scope == "raw" ? 0 : scope == "conditioned" ? 1 : scope == "latched" ? 2 : -1;
            if (reg < 0 || words[3].rfind("ch", 0) != 0) return record;
            int channel = std::stoi(words[3].substr(2));
            wire_of[words[2]] = {reg, channel - 1};
            record.wires.push_back(scope + "." + words[3]);
        } else if (keyword == "$enddefinitions") {
            definitions_ended = true;
        }
    }
    if (!definitions_ended) return record;
    std::uint16_t regs[3] = {0, 0, 0};
    bool have_step = false;
    bool changed = false;
    auto flush = [&] {
        if (!have_step) return;
        Entry entry;
        entry.number = record.entries.size() + 1;
        entry.seconds = static_cast<double>(record.steps.back()) / 1e6;
        entry.raw = regs[0];
        entry.conditioned = regs[1];
        entry.latched = regs[2];
        record.entries.push_back(entry);
    };
    for (; k < tokens.size(); ++k) {
        const std::string& token = tokens[k];
        if (token == "$dumpvars" || token == "$end") continue;
        if (token[0] == '#') {
            flush();
            std::uint64_t step = std::stoull(token.substr(1));
            if (!record.steps.empty() && step <= record.steps.back()) return record;
            record.steps.push_back(step);
            have_step = true;
            changed = false;
        } else if ((token[0] == '0' || token[0] == '1') && token.size() > 1) {
            changed = true;
            auto wire = wire_of.find(token.substr(1));
            if (wire == wire_of.end() || !have_step) return record;
            auto [reg, bit] = wire->second;
            if (token[0] == '1')
                regs[reg] = static_cast<std::uint16_t>(regs[reg] | 1u << bit);
            else
                regs[reg] = static_cast<std::uint16_t>(regs[reg] & ~(1u << bit));
        } else {
            return record;
        }
    }
    if (have_step) {  // the closing step
        if (changed) return record;
        record.end = record.steps.back();
        record.steps.pop_back();
    }
    record.ok = true;
    return record;
}

}  // namespace kxrecord::testing
