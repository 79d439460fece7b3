// Absolute and canonical paths. BuildAbsolutePath finds separators outside Shift-JIS double-byte characters (a name
// whose trail byte is 0x5C ("\\") stays one component), the fixed test of the archive's name records. The paths the
// archive lookup walks are made by the system itself and split by the system's own code page: what matters there is
// which folders the system will open, and under code page 1252 or 1251 a byte such as 0xE9 is a letter of its own.
#include <windows.h>
#include <string.h>

#include "runtime/archive/archive.h"
#include "runtime/text.h"

namespace {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends text of `length` bytes to out (holding *used bytes); false when the result would not fit.
bool Append(char* out, size_t* used, const char* text, size_t length) {
    if (*used + length + 1 > (size_t)kFilePathMax) return false;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = 0;
    return true;
}

// Removes the last component, never the drive ("X:").
void DropLastComponent(char* out, size_t* used, size_t floor) {
    size_t cut = floor;
    for (size_t i = floor; i < *used;) {
        if (out[i] == '\\') cut = i;
        i += (IsShiftJisLeadByte((unsigned char)out[i]) && i + 1 < *used) ? 2 : 1;
    }
    *used = cut;
    out[cut] = 0;
}

}  // namespace

int BuildAbsolutePath(const char* relative, char* out, const char* base) {
    if (relative == nullptr || out == nullptr) return -1;
    char baseBuffer[kFilePathMax];
    if (base == nullptr) {
        baseBuffer[0] = 0;
        int length = FileLayerGetDir(baseBuffer);
        // A directory too long for the buffer comes back as the size it would need, with the buffer untouched.
        if (length <= 0 || length >= kFilePathMax || strlen(baseBuffer) != (size_t)length) return -1;
        base = baseBuffer;
    }
    bool baseHasDrive = IsDriveLetter(base[0]) && base[1] == ':';

    char work[kFilePathMax];
    size_t used = 0;
    size_t floor = 0;  // the drive part that ".." never removes
    const char* r = relative;
    work[0] = 0;
    if (IsSeparator(r[0])) {
        if (IsSeparator(r[1]) || !baseHasDrive) return -1;  // no network paths
        Append(work, &used, base, 2);
        floor = 2;
        ++r;
    } else if (IsDriveLetter(r[0]) && r[1] == ':') {
        Append(work, &used, r, 2);
        floor = 2;
        r += 2;
        if (IsSeparator(*r)) ++r;
    } else {
        size_t length = strlen(base);
        while (length > 0 && IsSeparator(base[length - 1])) {
            // A trailing separator goes, unless it is a lead byte's trail byte.
            bool trail = length >= 2 && IsShiftJisLeadByte((unsigned char)base[length - 2]);
            if (trail) break;
            --length;
        }
        if (!Append(work, &used, base, length)) return -1;
        floor = baseHasDrive ? 2 : 0;
    }

    while (*r) {
        const char* start = r;
        while (*r && !IsSeparator(*r)) r += (IsShiftJisLeadByte((unsigned char)*r) && r[1]) ? 2 : 1;
        size_t length = (size_t)(r - start);
        if (length == 0) return -1;  // two separators in a row
        if (IsSeparator(*r)) ++r;    // a single trailing separator ends the path
        if (length == 1 && start[0] == '.') continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            DropLastComponent(work, &used, floor);
            continue;
        }
        if (!Append(work, &used, "\\", 1) || !Append(work, &used, start, length)) return -1;
    }
    if (used == floor && floor == 2 && !Append(work, &used, "\\", 1)) return -1;  // just a drive: its root
    memcpy(out, work, used + 1);
    return 0;
}

const bool* ArchiveSystemLeadBytes() {
    struct Table {
        bool built;
        bool lead[256];
    };
    static Table ansi, oem;
    const bool useAnsi = AreFileApisANSI() != FALSE;
    Table& table = useAnsi ? ansi : oem;
    if (!table.built) {
        const UINT codePage = useAnsi ? CP_ACP : CP_OEMCP;
        for (int c = 0; c < 256; ++c) table.lead[c] = IsDBCSLeadByteEx(codePage, (BYTE)c) != FALSE;
        table.built = true;
    }
    return table.lead;
}

void ArchiveSystemUpperCase(char* text) {
    const bool* lead = ArchiveSystemLeadBytes();
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
        if (lead[*p]) {
            if (p[1] == 0) break;
            ++p;
        } else if (*p >= 'a' && *p <= 'z') {
            *p = (unsigned char)(*p - 'a' + 'A');
        }
    }
}

int MakeFullPath(const char* path, char* out) {
    if (path == nullptr || out == nullptr) return -1;
    if (strlen(path) >= (size_t)kFilePathMax) return -1;
    // Two separators in a row (a network path among them) name no archive: such a path goes to the system as it is.
    const bool* lead = ArchiveSystemLeadBytes();
    bool previousSeparator = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p;) {
        if (lead[*p] && p[1]) {
            p += 2;
            previousSeparator = false;
            continue;
        }
        const bool separator = IsSeparator((char)*p);
        if (separator && previousSeparator) return -1;
        previousSeparator = separator;
        ++p;
    }
    // The system's own resolution: against the current folder, or that of the drive named ("X:name"), "." and ".."
    // resolved, "/" read as "\\", trailing dots and spaces trimmed as it trims them.
    const DWORD length = GetFullPathNameA(path, kFilePathMax, out, nullptr);
    if (length == 0 || length >= (DWORD)kFilePathMax) return -1;
    // Only paths on a drive are looked up; devices ("\\\\.\\NUL") and the rest go to the system.
    if (!IsDriveLetter(out[0]) || out[1] != ':' || out[2] != '\\') return -1;
    return 0;
}

int MakeCanonicalFullPath(const char* path, char* out) {
    if (MakeFullPath(path, out) != 0) return -1;
    ArchiveSystemUpperCase(out);
    return 0;
}
