// Helpers shared by the fuzz targets: a reader of the input's bytes and a
// scratch folder for targets whose code under test takes file paths.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Takes the input apart front to back; past its end every read gives zeros.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // 0 .. n-1.
    unsigned pick(unsigned n) { return n ? byte() % n : 0; }
    float real() {
        uint8_t raw[4] = {byte(), byte(), byte(), byte()};
        float v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
    // Up to max bytes, stopping after a zero byte (which is not included).
    std::string text(size_t max) {
        std::string out;
        while (out.size() < max && m_pos < m_size) {
            char c = char(m_data[m_pos++]);
            if (c == 0)
                break;
            out += c;
        }
        return out;
    }
    const uint8_t* rest() const { return m_data + m_pos; }
    size_t rest_size() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// One folder for the whole run, in memory when /dev/shm exists, emptied
// after each input so that runs do not see each other's files.
class ScratchDir {
public:
    static ScratchDir& get() {
        static ScratchDir dir;
        return dir;
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void clear() { nftw(m_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
    bool write(const std::string& name, const void* data, size_t size) const {
        FILE* f = fopen(file(name).c_str(), "wb");
        if (!f)
            return false;
        bool ok = (size == 0 || fwrite(data, 1, size, f) == size);
        return fclose(f) == 0 && ok;
    }

private:
    ScratchDir() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/talvik-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            abort();
        m_path = pattern;
    }
    ~ScratchDir() {
        clear();
        rmdir(m_path.c_str());
    }
    // Everything below the folder goes; the folder itself stays.
    static int remove_entry(const char* path, const struct stat*, int, struct FTW* ftw) {
        if (ftw->level > 0)
            remove(path);
        return 0;
    }

    std::string m_path;
};
