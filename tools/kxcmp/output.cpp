#include "output.h"

#include <cmath>
#include <cstdio>

#include "monitor_render.h"

namespace kxtool {

int take_report_arguments(const Command& self, Args& args, OutputOptions& output, bool unknown_options_named) {
    if (const int usage = take_output_options(self, args, output)) return usage;
    if (unknown_options_named && args.size() > 1 && args[1].starts_with("-"))
        return usage_error(&self, "unknown option " + quoted(args[1]));
    return expect_resource_only(self, args);
}

int take_output_options(const Command& self, Args& args, OutputOptions& options) {
    Args rest;
    bool no_header = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (word == "--no-header") {
            if (no_header) return usage_error(&self, "--no-header given twice");
            no_header = true;
        } else if (word == "--format") {
            if (options.chosen) return usage_error(&self, "--format given twice");
            if (i + 1 == args.size()) return usage_error(&self, "--format needs tsv, csv or json");
            const std::string_view value = args[++i];
            if (value == "tsv") options.format = Format::tsv;
            else if (value == "csv") options.format = Format::csv;
            else if (value == "json") options.format = Format::json;
            else return usage_error(&self, "--format takes tsv, csv or json, not " + quoted(value));
            options.chosen = true;
        } else {
            rest.push_back(word);
        }
    }
    if (no_header && options.format == Format::json)
        return usage_error(&self, "--no-header applies to tsv and csv, not json");
    options.header = !no_header;
    args = std::move(rest);
    return kExitOk;
}

Cell text_cell(std::string_view text) { return {std::string(text), json_string(text)}; }

Cell integer_cell(long long value) {
    const std::string text = std::to_string(value);
    return {text, text};
}

Cell hex_cell(unsigned value, int digits) {
    return {printf_to_string("0x%0*X", digits, value), std::to_string(value)};
}

Cell real_cell(double value, int decimals) {
    const std::string text = printf_to_string("%.*f", decimals, value);
    return {text, std::isfinite(value) ? text : "null"};
}

Cell flag_cell(bool value) { return {value ? "1" : "0", value ? "true" : "false"}; }

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

namespace {

// The length of the UTF-8 sequence that starts `text` (shortest form, no
// surrogates), or 0 when it is none.
size_t utf8_length(std::string_view text) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07u;
    else return 0;
    if (text.size() < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) return 0;
        code = code << 6 | (byte(k) & 0x3Fu);
    }
    const bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    const bool scalar = !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
    return shortest && scalar ? length : 0;
}

// A TSV field stays on its line and in its column.
std::string tsv_field(std::string_view text) {
    std::string field(text);
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return field;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            json += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            json += printf_to_string("\\u%04X", c);
        } else if (c >= 0x80) {
            const size_t length = utf8_length(text.substr(i));
            if (length > 0) {
                json.append(text.substr(i, length));
                i += length;
                continue;
            }
            json += printf_to_string("\\u%04X", c);
        } else {
            json += static_cast<char>(c);
        }
        ++i;
    }
    return json + "\"";
}

std::string Table::header_line(Format format) const {
    std::vector<Cell> names;
    for (const std::string& column : columns_) names.push_back(text_cell(column));
    return line(format, names);
}

std::string Table::line(Format format, const std::vector<Cell>& row) const {
    std::string text;
    for (size_t k = 0; k < row.size(); ++k) {
        if (k > 0) text += format == Format::csv ? ',' : '\t';
        text += format == Format::csv ? csv_field(row[k].text) : tsv_field(row[k].text);
    }
    return text + "\n";
}

std::string Table::json_object(const std::vector<Cell>& row) const {
    JsonObject object;
    for (size_t k = 0; k < row.size() && k < columns_.size(); ++k) object.add(columns_[k], row[k].json);
    return object.text();
}

std::string Table::json_array() const {
    std::string text = "[";
    for (size_t r = 0; r < rows_.size(); ++r) text += (r > 0 ? "," : "") + json_object(rows_[r]);
    return text + "]";
}

std::string Table::delimited(Format format, bool header) const {
    std::string text = header ? header_line(format) : std::string();
    for (const std::vector<Cell>& row : rows_) text += line(format, row);
    return text;
}

JsonObject& JsonObject::add(std::string_view name, std::string_view json) {
    if (!members_.empty()) members_ += ',';
    members_ += json_string(name);
    members_ += ':';
    members_ += json;
    return *this;
}

bool print_output(const OutputOptions& options, const Table& table, const JsonObject& object) {
    const std::string text =
        options.format == Format::json ? object.text() + "\n" : table.delimited(options.format, options.header);
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    std::fputs("kxcmp: cannot write standard output\n", stderr);
    return false;
}

bool print_named_values(const OutputOptions& options, const char* name_column, std::span<const NamedCell> values) {
    Table table({name_column, "value"});
    JsonObject object;
    for (const auto& [name, value] : values) {
        table.add({text_cell(name), value});
        object.add(name, value.json);
    }
    return print_output(options, table, object);
}

}  // namespace kxtool
