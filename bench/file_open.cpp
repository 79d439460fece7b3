// File opens through the runtime's file layer as the game makes them when it reads its resources from folders (the
// archive-aware layer, archive extension "Qzm", paths relative to the current directory), against CreateFileA +
// CloseHandle of the same paths in the same run: existing files in a folder tree nine levels deep below the
// benchmark's folder, and the "_a" companions that the image loader asks for and that do not exist; existing files
// of a tree as deep as an installed game's (three levels below the temporary folder); and the deep tree's files once
// more as on a volume that keeps no folder times (FAT), where every answer is asked of the system. Rounds alternate
// which of the two goes first; figures are medians over the rounds. Then where an open's time goes: the folder times
// it reads (one per folder above the file), each timed on its own, and the disk back end's open. Short mode: every
// case once.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/archive/archive.h"
#include "runtime/file.h"

#include "bench/bench_timing.h"

namespace {

constexpr int kFiles = 24;
constexpr const char kDeepFolder[] = "Lv1\\Lv2\\Lv3\\Lv4\\Lv5\\Lv6\\Lv7\\Lv8\\Lv9";
// An installed game's resources lie some five to seven folders below a drive's root ("C:\\Games\\Kavorin\\res\\image"):
// this tree lies three below the temporary folder.
constexpr const char kGameFolder[] = "res\\image";

// The folder the deep tree lies in: the benchmark fixtures' folder when given, else the temporary folder.
std::string BaseFolder() {
    const char* fixtures = getenv("KAVORIN_FIXTURES");
    if (fixtures && fixtures[0]) return std::string(fixtures) + "\\file_open";
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "kavorin_file_open";
}

std::string TempFolder(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + name;
}

// Makes the tree of kFiles images in base\\folder when it is missing; true when it had to be made. Sets *ok to false
// when it cannot be.
bool MakeTree(const std::string& base, const char* relative, bool* ok) {
    const std::string folder = base + "\\" + relative;
    if (GetFileAttributesA((folder + "\\image23.png").c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    CreateDirectoryA(base.c_str(), nullptr);
    for (size_t i = base.size() + 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '\\') CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
    std::vector<char> bytes(4096, 'x');
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "\\image%02d.png", i);
        HANDLE file = CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        if (file == INVALID_HANDLE_VALUE || !WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr))
            *ok = false;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return true;
}

// The tree's paths of existing images (or of their missing "_a" companions), absolute under base when given.
std::vector<std::string> TreePaths(const std::string& base, const char* relative, const char* suffix) {
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "\\image%02d%s.png", i, suffix);
        paths.push_back((base.empty() ? std::string() : base + "\\") + relative + name);
    }
    return paths;
}

// Folders an open of the path reads the time of: the drive's root and every folder down to the file's own.
int FoldersAbove(const std::string& path) {
    char full[kFilePathMax];
    if (MakeFullPath(path.c_str(), full) != 0) return 0;
    int count = 0;
    for (const char* c = full; *c; ++c) count += *c == '\\';
    return count;
}

// Microseconds per call of each body over the paths. The bodies take turns path by path (their order turning with
// each path), so that all of them meet the same load on a busy machine; a round lasts 50 ms, and the figures are the
// medians over the rounds of each round's mean.
std::vector<double> Interleaved(const std::vector<std::string>& paths,
                                const std::vector<std::function<void(const std::string&)>>& bodies) {
    const size_t n = bodies.size();
    std::vector<std::vector<double>> times(n);
    for (int round = 0; round < Repeats(9, 1); ++round) {
        std::vector<double> total(n, 0.0);
        int calls = 0;
        const double start = BenchSeconds();
        do {
            for (const std::string& p : paths) {
                for (size_t k = 0; k < n; ++k) {
                    const size_t b = (k + (size_t)calls) % n;
                    const double t = BenchSeconds();
                    bodies[b](p);
                    total[b] += BenchSeconds() - t;
                }
                ++calls;
            }
        } while (!ShortRun() && BenchSeconds() - start < 0.05);
        for (size_t b = 0; b < n; ++b) times[b].push_back(total[b] * 1e6 / calls);
    }
    std::vector<double> medians;
    for (const std::vector<double>& t : times) medians.push_back(Median(t));
    return medians;
}

std::function<void(const std::string&)> LayerOpen(bool exist, bool* ok) {
    return [exist, ok](const std::string& p) {
        FileHandle f = FileLayerOpen(p.c_str(), 0, 0);
        if ((f != 0) != exist) *ok = false;
        if (f) FileLayerClose(f);
    };
}

std::function<void(const std::string&)> SystemOpen(bool exist, bool* ok) {
    return [exist, ok](const std::string& p) {
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if ((h != INVALID_HANDLE_VALUE) != exist) *ok = false;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
}

// Opens followed by a read of the whole file (4 KB) and the close, as every load makes them.
std::function<void(const std::string&)> LayerRead(bool* ok) {
    return [ok](const std::string& p) {
        char buffer[4096];
        FileHandle f = FileLayerOpen(p.c_str(), 0, 0);
        if (f == 0 || FileLayerRead(buffer, 1, sizeof(buffer), f) != sizeof(buffer)) *ok = false;
        if (f) FileLayerClose(f);
    };
}

std::function<void(const std::string&)> SystemRead(bool* ok) {
    return [ok](const std::string& p) {
        char buffer[4096];
        DWORD got = 0;
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE || !ReadFile(h, buffer, sizeof(buffer), &got, nullptr) || got != sizeof(buffer))
            *ok = false;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
}

struct Pair {
    double layerUs, systemUs;
};

// The layer's open+close of every path against CreateFileA+CloseHandle.
Pair Measure(const std::vector<std::string>& paths, bool exist, bool* ok) {
    const std::vector<double> t = Interleaved(paths, {LayerOpen(exist, ok), SystemOpen(exist, ok)});
    return {t[0], t[1]};
}

}  // namespace

int main(int argc, char** argv) {
    ReadBenchArguments(argc, argv);
    const std::string base = BaseFolder();
    const std::string gameBase = TempFolder("kavorin_file_open_game");
    bool ok = true;
    bool made = MakeTree(base, kDeepFolder, &ok);
    made = MakeTree(gameBase, kGameFolder, &ok) || made;
    // The layer lists a folder only once it has kept still for two seconds.
    if (made) Sleep(2500);
    if (!ok || !SetCurrentDirectoryA(base.c_str())) {
        fprintf(stderr, "bench_file_open: cannot make the trees in %s and %s\n", base.c_str(), gameBase.c_str());
        return 1;
    }
    SetDirectDiskFileAccess(0);
    SelectFileBackEnd(nullptr);
    ArchiveTableClear();
    ArchiveSetExtensionImpl("Qzm");

    const std::vector<std::string> files = TreePaths("", kDeepFolder, "");
    const std::vector<std::string> companions = TreePaths("", kDeepFolder, "_a");
    const std::vector<std::string> gameFiles = TreePaths(gameBase, kGameFolder, "");

    // The first open lists every folder above the file once.
    const ArchiveProbeCounts before = ArchiveGetProbeCounts();
    const double t = BenchSeconds();
    FileHandle first = FileLayerOpen(files[0].c_str(), 0, 0);
    const double firstUs = (BenchSeconds() - t) * 1e6;
    if (first == 0) ok = false;
    FileLayerClose(first);
    const ArchiveProbeCounts afterFirst = ArchiveGetProbeCounts();
    FileLayerClose(FileLayerOpen(gameFiles[0].c_str(), 0, 0));
    // The first open tests the volume for folder times with a scratch file, which changes the times of the folder it
    // lies in: the system is asked about that folder at each open until it has kept still for two seconds.
    if (!ShortRun()) Sleep(2500);

    const ArchiveProbeCounts beforeSteady = ArchiveGetProbeCounts();
    const Pair present = Measure(files, true, &ok);
    const ArchiveProbeCounts afterPresent = ArchiveGetProbeCounts();
    const Pair missing = Measure(companions, false, &ok);
    const Pair game = Measure(gameFiles, true, &ok);
    const std::vector<double> reads = Interleaved(files, {LayerRead(&ok), SystemRead(&ok)});
    const std::vector<double> gameReads = Interleaved(gameFiles, {LayerRead(&ok), SystemRead(&ok)});
    ArchiveSetFolderTimesKeptForTest(0);
    const ArchiveProbeCounts beforeNoTimes = ArchiveGetProbeCounts();
    const Pair noTimes = Measure(files, true, &ok);
    const ArchiveProbeCounts afterNoTimes = ArchiveGetProbeCounts();
    ArchiveSetFolderTimesKeptForTest(-1);

    // Where the layer's time goes, each part beside the whole and the system's open: the archive look-up alone; one
    // folder's check as every level of an open makes it (its times read by path, its listing asked), and the same
    // folder's time read through GetFileAttributesExA; the disk back end's open and close alone, and the system's
    // open with the size read that the back end makes.
    char deepFull[kFilePathMax], deepCanonical[kFilePathMax];
    if (MakeFullPath(kDeepFolder, deepFull) != 0 || MakeCanonicalFullPath(kDeepFolder, deepCanonical) != 0) ok = false;
    const std::vector<double> parts = Interleaved(files, {
        LayerOpen(true, &ok),
        SystemOpen(true, &ok),
        [&](const std::string& p) {
            if (ArchiveFindForPath(p.c_str(), nullptr, nullptr, nullptr) == 0) ok = false;
        },
        [&](const std::string&) {
            if (ArchiveFolderHolds(deepCanonical, deepFull, "LV10.QZM") == kArchivePresent) ok = false;
        },
        [&](const std::string&) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExA(deepFull, GetFileExInfoStandard, &data)) ok = false;
        },
        [&](const std::string& p) {
            FileHandle f = Win32FileOpen(p.c_str(), 0, 0);
            if (f == 0) ok = false;
            Win32FileClose(f);
        },
        [&](const std::string& p) {
            HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) ok = false;
            GetFileSize(h, nullptr);
            CloseHandle(h);
        },
    });
    ArchiveReleaseAll();
    if (!ok) {
        fprintf(stderr, "bench_file_open: an open gave another result than the system's\n");
        return 1;
    }

    // Per open of an existing file in the steady state.
    const double opens = std::max(1, afterPresent.diskOpens - beforeSteady.diskOpens);
    const double checksPerOpen = (afterPresent.folderChecks - beforeSteady.folderChecks) / opens;
    const int noTimesOpens = afterNoTimes.diskOpens - beforeNoTimes.diskOpens;
    printf("deep tree %s, files 9 folders below it: %d folders from the drive's root to a file's own\n", base.c_str(),
           FoldersAbove(files[0]));
    printf("game-deep tree %s\\%s: %d folders from the drive's root to a file's own\n", gameBase.c_str(), kGameFolder,
           FoldersAbove(gameFiles[0]));
    printf("first open: %.0f us, %d look-ups by name\n", firstUs, afterFirst.nameLookups - before.nameLookups);
    printf("existing file: layer %.1f us, CreateFileA+CloseHandle %.1f us per open+close\n", present.layerUs,
           present.systemUs);
    const int listings = afterPresent.listings - beforeSteady.listings;
    printf("  per open: %.1f folder times read, %.2f questions asked of the system (about folders changed within the "
           "last two seconds); %d folders listed again in all\n",
           checksPerOpen, (afterPresent.nameLookups - beforeSteady.nameLookups - listings) / opens, listings);
    printf("  measured again beside its parts: layer %.1f us, CreateFileA+CloseHandle %.1f us; archive look-up %.1f "
           "us; one folder's check %.1f us (its time through GetFileAttributesExA %.1f us); disk back end open+close "
           "%.1f us (CreateFileA+GetFileSize+CloseHandle %.1f us)\n",
           parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
    printf("  folder checks, %.1f per open at %.1f us each: %.0f us of the layer's %.0f us; with the disk back end: "
           "%.0f us\n", checksPerOpen, parts[3], checksPerOpen * parts[3], parts[0],
           checksPerOpen * parts[3] + parts[5]);
    printf("missing _a companion: layer %.1f us, CreateFileA %.1f us per open\n", missing.layerUs, missing.systemUs);
    printf("game-deep tree: layer %.1f us, CreateFileA+CloseHandle %.1f us per open+close\n", game.layerUs,
           game.systemUs);
    printf("no folder times (as on FAT): layer %.1f us, CreateFileA+CloseHandle %.1f us per open+close, %.1f "
           "questions asked of the system per open\n",
           noTimes.layerUs, noTimes.systemUs,
           (afterNoTimes.nameLookups - beforeNoTimes.nameLookups) / (double)std::max(1, noTimesOpens));
    printf("open+read+close: layer %.1f us, CreateFileA+ReadFile+CloseHandle %.1f us (game-deep tree: %.1f us, %.1f "
           "us)\n", reads[0], reads[1], gameReads[0], gameReads[1]);
    printf("missing companion ratio: %.2fx\n", missing.layerUs / missing.systemUs);
    printf("open+close vs CreateFileA+CloseHandle: %.2fx\n", present.layerUs / present.systemUs);
    printf("game-deep tree: open+close vs CreateFileA+CloseHandle: %.2fx\n", game.layerUs / game.systemUs);
    printf("no folder times: open+close vs CreateFileA+CloseHandle: %.2fx\n", noTimes.layerUs / noTimes.systemUs);
    printf("open+read+close vs CreateFileA+ReadFile+CloseHandle: %.2fx (game-deep tree: %.2fx)\n", reads[0] / reads[1],
           gameReads[0] / gameReads[1]);
    return 0;
}
