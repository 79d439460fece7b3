// What a folder holds, remembered between opens. Every open asks, for each folder above the file, whether an archive
// stands beside the next folder down, and, when the file is read from the disk, whether its own folder has it at
// all (the image loader asks for an "_a" companion of every image, most of which do not exist); asked of the system
// by name each time, each answer costs a directory scan under Wine. A folder's listing is kept with the folder's
// last-write time at listing, which changes whenever an entry is added, removed or renamed in it, and its change
// time, which changes as well when the folder itself is renamed or moved or its times are set; one read of the two by
// the folder's path tells whether the listing still holds, for that folder whatever happened above it (a folder put
// in the place of another does not pass for it). No folder is held open, so the user may remove or rename any of
// them while the program runs. Those reads are most of an open's cost (one per folder above the file, four system
// calls each under Wine), so each is made as directly as the system allows: ntdll's own query, from the folder's NT
// path, made once per record. A folder that changed within the last two seconds is not listed (it may change again
// within one tick of its clock unseen, and a folder that keeps changing would be listed at every open): the system
// is asked its one question until the folder keeps still. Whether a volume keeps folder times is tested once per
// volume, by adding a scratch file to a folder of it; on one that does not (FAT and its kin) every answer is asked
// of the system. The records are static and their listings come from the process heap: a cache that lives until
// shutdown stays out of the tracked allocations.
#include <windows.h>
#include <winternl.h>
#include <string.h>

#include "runtime/archive/archive.h"
#include "runtime/text.h"

namespace {

constexpr int kFolderRecords = 256;
constexpr int kVolumeRecords = 32;
// A listing's bytes, at most (some 2,500 names of 20 characters; all records together stay within 16 MB of a 32-bit
// process); a folder with more keeps the first ones, and a name not among them is left to the system.
constexpr size_t kListingMax = 64 * 1024;
// A folder changed this recently may change again within the same tick of its clock, leaving its times as they were;
// it is only listed once it has kept still this long (FILETIME units: two seconds).
constexpr ULONGLONG kDefaultSettleTime = 2ull * 10000000ull;
// Folders of a volume that the scratch-file test is tried in before the volume is judged by its file system's name
// (all of them read-only, or changed too lately to tell); until then its folders count as keeping no times.
constexpr int kVolumeTestAttempts = 8;

// A listing is a run of entries, each: its name's hash (4 bytes), its length (2 bytes), 'F' for a file or 'D' for a
// folder, the upper-cased name and its NUL; a zero length ends the run.
constexpr size_t kEntryHead = 7;

enum FolderTimes { kTimesUntested = 0, kTimesKept = 1, kTimesNotKept = 2 };

struct VolumeRecord {
    char root[kFilePathMax];  // as GetVolumePathNameA gives it, upper-cased; empty: a free record
    int times;                // FolderTimes
    int attempts;             // folders the test could not decide in
};

// "\\??\\" and a folder's path in UTF-16.
constexpr int kNtPathMax = 4 + kFilePathMax;

// A folder's last-write and change times (FILETIME units).
struct FolderStamp {
    ULONGLONG write, change;
};

struct FolderRecord {
    int used;
    uint32_t hash;
    size_t length;
    char path[kFilePathMax];  // canonical (upper-cased), "X:\\" for a drive's root, else without a separator
    // The folder in the case it was last asked for in, and its NT path ("\\??\\X:\\..."), which its time is read
    // by; ntLength 0: not made.
    char systemPath[kFilePathMax];
    WCHAR ntPath[kNtPathMax];
    USHORT ntLength;
    int volume;               // index into g_volumes
    int listed;               // the listing below is one of this folder, made while it kept still
    FolderStamp listedStamp;  // the folder's times, read just before it was listed
    int overflow;             // more names than the listing holds: a name not among them is left to the system
    char* listing;            // process heap, or null before the first listing
    size_t capacity;
};

FolderRecord g_records[kFolderRecords];
// Each record's path hash, 0 for a free record: every level of every open looks a folder up, and this compact copy
// keeps that search within a kilobyte instead of the records' 80.
uint32_t g_recordKeys[kFolderRecords];
VolumeRecord g_volumes[kVolumeRecords];
ULONGLONG g_settleTime = kDefaultSettleTime;
int g_timesKeptForTest = -1;
int g_failListingsAfter = -1;
ArchiveProbeCounts g_counts;

uint32_t HashText(const char* text, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ (unsigned char)text[i]) * 16777619u;
    return hash;
}

ULONGLONG AsNumber(const FILETIME& time) { return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime; }

ULONGLONG SystemNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return AsNumber(now);
}

// The folder's last-write time, read by path (no handle stays behind); false when it is gone or is no folder.
bool ReadFolderTime(const char* systemFolder, FILETIME* out) {
    ++g_counts.folderChecks;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(systemFolder, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    *out = data.ftLastWriteTime;
    return true;
}

// ntdll's entry points that GetFileAttributesExA itself ends in: the conversion of a name in the code page of the
// file functions (ANSI, or OEM after SetFileApisToOEM), and the query of a path's attributes and times, the change
// time among them. All null where ntdll lacks one: no folder is then watched (every answer is asked of the system).
using ToUnicodeN = LONG(WINAPI*)(PWCH, ULONG, PULONG, const CHAR*, ULONG);
using QueryAttributes = LONG(WINAPI*)(POBJECT_ATTRIBUTES, FILE_BASIC_INFORMATION*);
struct NtEntries {
    ToUnicodeN ansiToUnicode, oemToUnicode;
    QueryAttributes queryAttributes;
};

template <typename Function>
Function Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const NtEntries& Nt() {
    static const NtEntries entries = [] {
        NtEntries e = {};
        if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
            e.ansiToUnicode = Entry<ToUnicodeN>(ntdll, "RtlMultiByteToUnicodeN");
            e.oemToUnicode = Entry<ToUnicodeN>(ntdll, "RtlOemToUnicodeN");
            e.queryAttributes = Entry<QueryAttributes>(ntdll, "NtQueryAttributesFile");
        }
        if (!e.ansiToUnicode || !e.oemToUnicode || !e.queryAttributes) e = NtEntries{};
        return e;
    }();
    return entries;
}

// Makes the record's NT path from the folder as the caller names it, converted as the system's file functions
// convert names; false when it cannot be made.
bool MakeNtPath(FolderRecord* record, const char* systemFolder) {
    const NtEntries& nt = Nt();
    record->ntLength = 0;
    const size_t length = strlen(systemFolder);
    if (!nt.queryAttributes || length >= (size_t)kFilePathMax) return false;
    static const WCHAR kPrefix[4] = {'\\', '?', '?', '\\'};
    memcpy(record->ntPath, kPrefix, sizeof(kPrefix));
    ULONG bytes = 0;
    const ToUnicodeN convert = AreFileApisANSI() ? nt.ansiToUnicode : nt.oemToUnicode;
    if (convert(record->ntPath + 4, (kNtPathMax - 4) * sizeof(WCHAR), &bytes, systemFolder, (ULONG)length) < 0)
        return false;
    memcpy(record->systemPath, systemFolder, length + 1);
    record->ntLength = (USHORT)(sizeof(kPrefix) + bytes);
    return true;
}

// The record's folder's times, asked in the caller's case; false when it is gone or is no folder, or the times
// cannot be read so (no ntdll entries, a name that does not convert). The NT path is made again only when that case
// differs from the last.
bool ReadRecordStamp(FolderRecord* record, const char* systemFolder, FolderStamp* out) {
    if ((record->ntLength == 0 || strcmp(record->systemPath, systemFolder) != 0) && !MakeNtPath(record, systemFolder))
        return false;
    ++g_counts.folderChecks;
    UNICODE_STRING name;
    name.Buffer = record->ntPath;
    name.Length = record->ntLength;
    name.MaximumLength = record->ntLength;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    FILE_BASIC_INFORMATION info;
    if (Nt().queryAttributes(&attributes, &info) < 0 || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    out->write = (ULONGLONG)info.LastWriteTime.QuadPart;
    out->change = (ULONGLONG)info.ChangeTime.QuadPart;
    return true;
}

bool SameStamp(const FolderStamp& a, const FolderStamp& b) { return a.write == b.write && a.change == b.change; }

// Whether a folder of these times has kept still long enough to be listed.
bool Settled(const FolderStamp& stamp) {
    const ULONGLONG latest = stamp.write > stamp.change ? stamp.write : stamp.change;
    const ULONGLONG now = SystemNow();
    return latest <= now && now - latest >= g_settleTime;
}

// The hash a record is found by: never 0, which marks a free record.
uint32_t RecordKey(const char* path, size_t length) {
    const uint32_t hash = HashText(path, length);
    return hash ? hash : 1;
}

void DropRecord(FolderRecord* record) {
    record->used = 0;
    g_recordKeys[record - g_records] = 0;
    record->listed = 0;
    if (record->listing) HeapFree(GetProcessHeap(), 0, record->listing);
    record->listing = nullptr;
    record->capacity = 0;
}

// Where the part of a record's path below the folder begins, or 0 when the record is not below it.
size_t BelowFolder(const FolderRecord& r, const FolderRecord* folder) {
    if (!r.used || &r == folder || r.length <= folder->length) return 0;
    if (strncmp(r.path, folder->path, folder->length) != 0) return 0;
    if (folder->path[folder->length - 1] == '\\') return folder->length;  // a drive's root
    return r.path[folder->length] == '\\' ? folder->length + 1 : 0;
}

// A folder that is gone takes what was known below it along.
void DropRecordsBelow(const FolderRecord* folder) {
    for (FolderRecord& r : g_records)
        if (BelowFolder(r, folder)) DropRecord(&r);
}

// Whether the file system's name promises folder times: NTFS and ReFS keep them, FAT and its kin do not.
int TimesByName(const char* root) {
    char name[32];
    return GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, name, sizeof(name)) &&
                   (lstrcmpiA(name, "NTFS") == 0 || lstrcmpiA(name, "ReFS") == 0)
               ? kTimesKept
               : kTimesNotKept;
}

// The volume record of the folder's volume, made (untested) when new; -1 when the table is full.
int VolumeOf(const char* systemFolder) {
    char root[kFilePathMax];
    if (!GetVolumePathNameA(systemFolder, root, sizeof(root))) {
        root[0] = systemFolder[0];
        root[1] = ':';
        root[2] = '\\';
        root[3] = 0;
    }
    ArchiveSystemUpperCase(root);
    int free = -1;
    for (int v = 0; v < kVolumeRecords; ++v) {
        if (g_volumes[v].root[0] == 0) {
            if (free < 0) free = v;
        } else if (strcmp(g_volumes[v].root, root) == 0) {
            return v;
        }
    }
    if (free < 0) return -1;
    VolumeRecord& volume = g_volumes[free];
    strcpy(volume.root, root);
    volume.times = kTimesUntested;
    volume.attempts = 0;
    return free;
}

// The test of a volume in one of its folders: whether the folder's time changes when a scratch file is added to it
// and taken away again. kTimesUntested when this folder cannot tell: it is read-only, or changed so lately that a
// change might not show in its time. withSeparator: the folder's path ends in its separator (a drive's root, the
// temporary folder); a last byte 0x5C of any other may be a trail byte.
int TestFolderTimes(const char* systemFolder, bool withSeparator) {
    FILETIME before, after;
    if (!ReadFolderTime(systemFolder, &before)) return kTimesUntested;
    const ULONGLONG now = SystemNow();
    if (AsNumber(before) > now || now - AsNumber(before) < kDefaultSettleTime) return kTimesUntested;
    char scratch[kFilePathMax + 40];
    const size_t length = strlen(systemFolder);
    memcpy(scratch, systemFolder, length);
    FormatString(scratch + length, sizeof(scratch) - length, "%s~kv%lx_%lx.tmp", withSeparator ? "" : "\\",
                 (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
    HANDLE file = CreateFileA(scratch, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kTimesUntested;
    CloseHandle(file);  // deletes it
    if (!ReadFolderTime(systemFolder, &after)) return kTimesUntested;
    return CompareFileTime(&before, &after) != 0 ? kTimesKept : kTimesNotKept;
}

// Whether the record's folder keeps its time. While its volume is untested, the test is tried in the temporary
// folder when that lies on the volume (so that no folder of the user's changes), else in this folder; the change
// it makes to that folder's times has the system asked about that folder for the next two seconds. Until a test
// decides, the system is asked.
bool KeepsTimes(const FolderRecord* record, const char* systemFolder) {
    if (!Nt().queryAttributes) return false;  // no change times to read
    if (g_timesKeptForTest >= 0) return g_timesKeptForTest != 0;
    if (record->volume < 0) return false;
    VolumeRecord& volume = g_volumes[record->volume];
    if (volume.times == kTimesUntested && volume.attempts == 0) {
        char temp[MAX_PATH], tempRoot[kFilePathMax];
        const DWORD length = GetTempPathA(MAX_PATH, temp);
        if (length > 0 && length < MAX_PATH && GetVolumePathNameA(temp, tempRoot, sizeof(tempRoot))) {
            ArchiveSystemUpperCase(tempRoot);
            if (strcmp(tempRoot, volume.root) == 0) volume.times = TestFolderTimes(temp, true);
        }
    }
    if (volume.times == kTimesUntested) {
        volume.times = TestFolderTimes(systemFolder, strlen(systemFolder) == 3);
        if (volume.times == kTimesUntested && ++volume.attempts >= kVolumeTestAttempts)
            volume.times = TimesByName(volume.root);
    }
    return volume.times == kTimesKept;
}

// Makes room for `needed` bytes of listing; false when the listing would grow past its limit.
bool Reserve(FolderRecord* record, size_t needed) {
    if (needed <= record->capacity) return true;
    if (needed > kListingMax) return false;
    size_t capacity = record->capacity ? record->capacity : 4096;
    while (capacity < needed) capacity *= 2;
    if (capacity > kListingMax) capacity = kListingMax;
    HANDLE heap = GetProcessHeap();
    char* grown = static_cast<char*>(record->listing ? HeapReAlloc(heap, 0, record->listing, capacity)
                                                     : HeapAlloc(heap, 0, capacity));
    if (grown == nullptr) return false;
    record->listing = grown;
    record->capacity = capacity;
    return true;
}

// Ends the listing behind its first `used` bytes.
void EndListing(FolderRecord* record, size_t used) { memset(record->listing + used, 0, kEntryHead); }

// Appends an entry to the record's listing and ends the listing behind it; false when the listing is full (it then
// ends behind the entries before).
bool AddEntry(FolderRecord* record, size_t* used, const char* upperName, bool folder) {
    const size_t length = strlen(upperName);
    const size_t size = kEntryHead + length + 1;
    if (length > 0xFFFF || !Reserve(record, *used + size + kEntryHead)) return false;
    char* entry = record->listing + *used;
    const uint32_t hash = HashText(upperName, length);
    const uint16_t length16 = (uint16_t)length;
    memcpy(entry, &hash, 4);
    memcpy(entry + 4, &length16, 2);
    entry[6] = folder ? 'D' : 'F';
    memcpy(entry + kEntryHead, upperName, length + 1);
    *used += size;
    EndListing(record, *used);
    return true;
}

// FindNextFileA, or the failure a test asks for once the listing holds that many entries.
BOOL NextEntry(HANDLE find, WIN32_FIND_DATAA* data, int entries) {
    if (g_failListingsAfter >= 0 && entries >= g_failListingsAfter) {
        SetLastError(ERROR_UNEXP_NET_ERR);
        return FALSE;
    }
    return FindNextFileA(find, data);
}

// The listing's entry of the name (upper-cased, `length` bytes), or null.
const char* FindEntry(const FolderRecord* record, const char* upperName, size_t length) {
    const uint32_t hash = HashText(upperName, length);
    for (const char* entry = record->listing;;) {
        uint32_t entryHash;
        uint16_t entryLength;
        memcpy(&entryHash, entry, 4);
        memcpy(&entryLength, entry + 4, 2);
        if (entryLength == 0) return nullptr;
        if (entryLength == length && entryHash == hash && memcmp(entry + kEntryHead, upperName, length) == 0)
            return entry;
        entry += kEntryHead + entryLength + 1;
    }
}

// After a listing: what was known below subfolders whose names are no longer in it goes (their paths name nothing
// now, or something new, which its own times will tell). A full listing may lack a name it did not reach.
void DropRecordsOfGoneFolders(const FolderRecord* folder) {
    if (folder->overflow) return;
    const bool* lead = ArchiveSystemLeadBytes();
    for (FolderRecord& r : g_records) {
        const size_t start = BelowFolder(r, folder);
        if (start == 0) continue;
        size_t end = start;
        while (r.path[end] && r.path[end] != '\\') end += lead[(unsigned char)r.path[end]] && r.path[end + 1] ? 2 : 1;
        char name[kFilePathMax];
        memcpy(name, r.path + start, end - start);
        name[end - start] = 0;
        const char* entry = FindEntry(folder, name, end - start);
        if (entry == nullptr || entry[6] != 'D') DropRecord(&r);
    }
}

// Lists the folder into the record; stamp is its times, read just before, so that a change during the listing
// leaves later times behind it. False when the folder cannot be listed whole (a failure half-way leaves a listing
// that would call the names behind it absent).
bool ListFolder(FolderRecord* record, const char* systemFolder, const FolderStamp& stamp) {
    record->listed = 0;
    record->overflow = 0;
    if (!Reserve(record, kEntryHead)) return false;
    EndListing(record, 0);

    // The pattern is the folder and "\\*"; only a drive's root ends in its separator already. (A folder's name may
    // end in a trail byte 0x5C, which is no separator.)
    char pattern[kFilePathMax + 2];
    size_t folderLength = strlen(systemFolder);
    memcpy(pattern, systemFolder, folderLength);
    if (folderLength != 3) pattern[folderLength++] = '\\';
    pattern[folderLength] = '*';
    pattern[folderLength + 1] = 0;

    ++g_counts.nameLookups;
    ++g_counts.listings;
    size_t used = 0;
    int entries = 0;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) return false;
    } else {
        bool complete = true;
        for (;;) {
            ++g_counts.listedEntries;
            if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) {
                ArchiveSystemUpperCase(data.cFileName);
                const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (!AddEntry(record, &used, data.cFileName, folder)) {
                    record->overflow = 1;  // full: the entries behind would only be dropped
                    break;
                }
                ++entries;
            }
            if (!NextEntry(find, &data, entries)) {
                complete = GetLastError() == ERROR_NO_MORE_FILES;
                break;
            }
        }
        FindClose(find);
        if (!complete) return false;
    }

    record->listedStamp = stamp;
    record->listed = 1;
    DropRecordsOfGoneFolders(record);
    return true;
}

bool HoldsHighByte(const char* text) {
    for (; *text; ++text)
        if ((unsigned char)*text >= 0x80) return true;
    return false;
}

// Whether a listing can judge the name at all: one name the system would look for in the folder, read in the
// system's code page. A separator in it, or a lead byte without its trail, leaves it to the system.
bool ListingCanJudge(const char* upperName) {
    const bool* lead = ArchiveSystemLeadBytes();
    if (upperName[0] == 0) return false;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(upperName); *c; ++c) {
        if (lead[*c]) {
            if (c[1] == 0) return false;
            ++c;
        } else if (*c == '\\' || *c == '/' || *c == ':') {
            return false;
        }
    }
    return true;
}

// What the listing says of a file (not a folder) of the name.
ArchivePresence Answer(const FolderRecord* record, const char* upperName) {
    if (!ListingCanJudge(upperName)) return kArchiveUnknown;
    const size_t length = strlen(upperName);
    const uint32_t hash = HashText(upperName, length);
    const bool highByte = HoldsHighByte(upperName);
    for (const char* entry = record->listing;;) {
        uint32_t entryHash;
        uint16_t entryLength;
        memcpy(&entryHash, entry, 4);
        memcpy(&entryLength, entry + 4, 2);
        if (entryLength == 0) break;
        const char* name = entry + kEntryHead;
        if (entryLength == length) {
            if (entryHash == hash && memcmp(name, upperName, length) == 0)
                return entry[6] == 'F' ? kArchivePresent : kArchiveUnknown;
            // The system also folds the case of letters beyond ASCII (double-byte ones, and accented ones of other
            // code pages), which upper-casing here leaves alone: such a near match is left to it.
            if (highByte && HoldsHighByte(name)) return kArchiveUnknown;
        }
        entry += kEntryHead + entryLength + 1;
    }
    return record->overflow ? kArchiveUnknown : kArchiveAbsent;
}

// The record of the folder (canonical path of `length` bytes), or null; *empty gets the first free record's index
// (-1 when none is free).
FolderRecord* LookUpRecord(const char* folder, size_t length, uint32_t hash, int* empty) {
    *empty = -1;
    for (int i = 0; i < kFolderRecords; ++i) {
        if (g_recordKeys[i] == hash) {
            const FolderRecord& r = g_records[i];
            if (r.length == length && memcmp(r.path, folder, length) == 0) return &g_records[i];
        } else if (g_recordKeys[i] == 0 && *empty < 0) {
            *empty = i;
        }
    }
    return nullptr;
}

// Names in the records were read in the code page of the file functions: after SetFileApisToOEM or
// SetFileApisToANSI the same bytes name other folders, so what was known goes.
void FollowFileApis() {
    static int ansi = -1;
    const int now = AreFileApisANSI() ? 1 : 0;
    if (now != ansi) {
        ArchiveFolderCacheClear();
        ansi = now;
    }
}

// The record of the folder, listed and current, or null when the folder cannot be watched now (the caller then asks
// the system): it is gone, it cannot be listed whole, it changed within the settling time, or its volume keeps no
// folder times (a listing made afresh for every open would cost more than the one name it settles).
FolderRecord* CurrentRecord(const char* folder, const char* systemFolder) {
    const size_t length = strlen(folder);
    if (length < 3 || length >= (size_t)kFilePathMax || strlen(systemFolder) != length) return nullptr;
    FollowFileApis();
    const uint32_t hash = RecordKey(folder, length);
    int empty;
    FolderRecord* record = LookUpRecord(folder, length, hash, &empty);
    if (record == nullptr) {
        if (empty < 0) {  // full: start again rather than keep score of which folders matter
            ArchiveFolderCacheClear();
            empty = 0;
        }
        record = &g_records[empty];
        g_recordKeys[empty] = hash;
        record->used = 1;
        record->hash = hash;
        record->length = length;
        memcpy(record->path, folder, length + 1);
        record->volume = VolumeOf(systemFolder);
        record->listed = 0;
        record->ntLength = 0;
    }
    // Kept unlisted on such a volume, so that the volume is not looked for again.
    if (!KeepsTimes(record, systemFolder)) return nullptr;

    FolderStamp stamp;
    if (!ReadRecordStamp(record, systemFolder, &stamp)) {
        DropRecordsBelow(record);
        DropRecord(record);
        return nullptr;
    }
    if (record->listed && SameStamp(stamp, record->listedStamp)) return record;
    record->listed = 0;
    if (!Settled(stamp)) return nullptr;
    if (ListFolder(record, systemFolder, stamp)) return record;
    DropRecord(record);
    return nullptr;
}

// Whether the listing may settle a name the caller opens: a plain name, which the system resolves only by looking
// for it in the folder. Left to the system: names that are not plain ASCII (their case folding is the system's),
// short-name aliases ("~"), device names, streams and wildcards, and names the system trims (a trailing dot or
// space).
bool ListingCanSettle(const char* name) {
    const size_t length = strlen(name);
    if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return false;
    for (const char* c = name; *c; ++c) {
        const unsigned char b = (unsigned char)*c;
        if (b < 0x20 || b >= 0x80 || strchr("\"*:<>?|~/\\", b)) return false;
    }
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    const char* dot = strchr(name, '.');
    const size_t stem = dot ? (size_t)(dot - name) : length;
    for (const char* device : kDevices)
        if (strlen(device) == stem && _strnicmp(name, device, stem) == 0) return false;
    if (stem == 4 && (_strnicmp(name, "COM", 3) == 0 || _strnicmp(name, "LPT", 3) == 0) && name[3] >= '0' &&
        name[3] <= '9')
        return false;
    return true;
}

}  // namespace

ArchivePresence ArchiveFolderHolds(const char* folder, const char* systemFolder, const char* upperName) {
    const FolderRecord* record = CurrentRecord(folder, systemFolder);
    return record ? Answer(record, upperName) : kArchiveUnknown;
}

bool ArchiveDiskMayHold(const char* path) {
    char full[kFilePathMax];
    if (path != nullptr && MakeFullPath(path, full) == 0) {
        const bool* lead = ArchiveSystemLeadBytes();
        const char* slash = nullptr;  // the last separator, outside the system's double-byte characters
        for (const char* c = full; *c; ++c) {
            if (lead[(unsigned char)*c] && c[1])
                ++c;
            else if (*c == '\\')
                slash = c;
        }
        if (slash && ListingCanSettle(slash + 1)) {
            const size_t folderLength = slash == full + 2 ? 3 : (size_t)(slash - full);
            char systemFolder[kFilePathMax], folder[kFilePathMax];
            memcpy(systemFolder, full, folderLength);
            systemFolder[folderLength] = 0;
            strcpy(folder, systemFolder);
            ArchiveSystemUpperCase(folder);
            char name[kFilePathMax];
            strcpy(name, slash + 1);
            ArchiveSystemUpperCase(name);
            // A file the folder's listing holds is asked of the system without reading the folder's time first:
            // whatever changed since, the system's open gives its own answer. Only "absent" must be current.
            FollowFileApis();
            const size_t length = strlen(folder);
            int empty;
            const FolderRecord* known = LookUpRecord(folder, length, RecordKey(folder, length), &empty);
            if (known == nullptr || !known->listed || Answer(known, name) != kArchivePresent) {
                const FolderRecord* record = CurrentRecord(folder, systemFolder);
                if (record && Answer(record, name) == kArchiveAbsent) return false;
            }
        }
    }
    ++g_counts.diskOpens;
    return true;
}

bool ArchiveFileExists(const char* path) {
    ++g_counts.nameLookups;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void ArchiveFolderCacheClear() {
    for (FolderRecord& r : g_records)
        if (r.used) DropRecord(&r);
}

int ArchiveFolderRecordCount() {
    int count = 0;
    for (const FolderRecord& r : g_records) count += r.used;
    return count;
}

ArchiveProbeCounts ArchiveGetProbeCounts() { return g_counts; }

void ArchiveSetFolderSettleTimeForTest(int milliseconds) {
    g_settleTime = milliseconds < 0 ? kDefaultSettleTime : (ULONGLONG)milliseconds * 10000ull;
}

void ArchiveSetFolderTimesKeptForTest(int kept) { g_timesKeptForTest = kept < 0 ? -1 : kept != 0; }

void ArchiveFailListingsAfterForTest(int entries) { g_failListingsAfter = entries < 0 ? -1 : entries; }
