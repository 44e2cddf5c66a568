// gdi_play: draws metafiles with the Windows drawing interface, the drawings the metafile
// player is compared with (under Wine on the build machine).
//
//   gdi_play IN WIDTH HEIGHT OUT   one file
//   gdi_play JOBS                  one job a line: IN, WIDTH, HEIGHT, OUT separated by tabs
//
// Each picture is played onto a white 32-bit top-down DIB section of WIDTH x HEIGHT and
// written to OUT as a binary PPM. Both kinds are played with PlayEnhMetaFile onto the DIB
// with its right and bottom edges one pixel in, as the player draws a picture; a
// placeable Windows metafile loses its 22-byte header and is converted first with
// SetWinMetaFileBits, its header's box as the picture's extent. Before a job it prints
// "start OUT", after it "done OUT" or "failed OUT: why", so that a caller can tell which
// job a crash interrupted and go on after it.
// Exit status 0 when every job was written, 1 otherwise, 2 for a wrong command line, 3
// when GDI faulted (the process ends there, without Wine's debugger).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int MaxSide = 16384;

struct TJob {
    std::wstring in, out;
    int width = 0, height = 0;
};

bool ReadFile(const std::wstring &path, std::vector<uint8_t> &data)
{
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return false;
    data.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

uint16_t U16(const std::vector<uint8_t> &d, size_t at)
{
    return uint16_t(d[at] | d[at + 1] << 8);
}
int16_t I16(const std::vector<uint8_t> &d, size_t at)
{
    return int16_t(U16(d, at));
}
uint32_t U32(const std::vector<uint8_t> &d, size_t at)
{
    return U16(d, at) | uint32_t(U16(d, at + 2)) << 16;
}

struct TPlayed {
    bool played = false;
    std::string note; // why it was not played, or what GDI said of it
};

TPlayed Play(HDC dc, const std::vector<uint8_t> &data, int width, int height)
{
    if (data.size() >= 44 && U32(data, 0) == 1 && U32(data, 40) == 0x464D4520) {
        HENHMETAFILE emf = SetEnhMetaFileBits(UINT(data.size()), data.data());
        if (!emf)
            return {false, "SetEnhMetaFileBits refused it"};
        // The right and bottom edges one pixel in: the player keeps the last column and row
        // as they were.
        const RECT rect = {0, 0, width - 1, height - 1};
        const BOOL played = PlayEnhMetaFile(dc, emf, &rect);
        DeleteEnhMetaFile(emf);
        // GDI reports a record it could not play but draws the rest all the same.
        return {true, played ? "" : "PlayEnhMetaFile reported a failed record"};
    }
    if (data.size() >= 22 + 18 && U32(data, 0) == 0x9AC6CDD7) {
        // Converted as programs show a placeable file: the header's box, in hundredths of
        // a millimetre, is the picture's extent, so the records' window spans the picture
        // whatever viewport they set (played as it is, a file that sets its own viewport
        // draws at that scale, often a blank corner of a page).
        const int inch = U16(data, 14);
        if (inch == 0)
            return {false, "the placeable header gives no units per inch"};
        METAFILEPICT picture = {};
        picture.mm = MM_ANISOTROPIC;
        picture.xExt = MulDiv(std::abs(I16(data, 10) - I16(data, 6)), 2540, inch);
        picture.yExt = MulDiv(std::abs(I16(data, 12) - I16(data, 8)), 2540, inch);
        HENHMETAFILE emf =
            SetWinMetaFileBits(UINT(data.size() - 22), data.data() + 22, nullptr, &picture);
        if (!emf)
            return {false, "SetWinMetaFileBits refused it"};
        const RECT rect = {0, 0, width - 1, height - 1};
        const BOOL played = PlayEnhMetaFile(dc, emf, &rect);
        DeleteEnhMetaFile(emf);
        return {true, played ? "" : "PlayEnhMetaFile reported a failed record"};
    }
    return {false, "neither an enhanced nor a placeable metafile"};
}

bool WritePpm(const std::wstring &path, const uint32_t *pixels, int width, int height)
{
    FILE *f = _wfopen(path.c_str(), L"wb");
    if (!f)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * width + x];
            row[3 * x] = uint8_t(p >> 16);
            row[3 * x + 1] = uint8_t(p >> 8);
            row[3 * x + 2] = uint8_t(p);
        }
        fwrite(row.data(), 1, row.size(), f);
    }
    return fclose(f) == 0;
}

// Writes the job's picture; an empty string when all went well, else why not.
std::string Run(const TJob &job, std::string &note)
{
    if (job.width < 1 || job.height < 1 || job.width > MaxSide || job.height > MaxSide)
        return "size out of range";
    std::vector<uint8_t> data;
    if (!ReadFile(job.in, data))
        return "cannot read the metafile";

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = job.width;
    info.bmiHeader.biHeight = -job.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dc || !dib || !bits) {
        if (dib)
            DeleteObject(dib);
        if (dc)
            DeleteDC(dc);
        return "cannot make the DIB section";
    }
    HGDIOBJ old = SelectObject(dc, dib);
    memset(bits, 0xFF, size_t(job.width) * job.height * 4);
    const TPlayed played = Play(dc, data, job.width, job.height);
    GdiFlush();
    const bool written = played.played && WritePpm(job.out, static_cast<const uint32_t *>(bits),
                                                   job.width, job.height);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    note = played.note;
    if (!played.played)
        return played.note;
    return written ? "" : "cannot write the output";
}

std::string Narrow(const std::wstring &s)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

std::wstring Widen(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    out.resize(wcslen(out.c_str()));
    return out;
}

bool ParseSize(const std::wstring &text, int &value)
{
    wchar_t *end = nullptr;
    const long v = wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0' || v < 1 || v > MaxSide)
        return false;
    value = int(v);
    return true;
}

// The jobs file is UTF-8, one job a line; a line that does not parse is a failed job.
std::vector<TJob> ReadJobs(const std::wstring &path, bool &ok)
{
    std::vector<TJob> jobs;
    std::vector<uint8_t> data;
    ok = ReadFile(path, data);
    std::string text(data.begin(), data.end());
    size_t start = 0;
    while (ok && start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == text.npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::wstring> fields;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != line.npos; from = tab + 1)
            fields.push_back(Widen(line.substr(from, tab - from)));
        fields.push_back(Widen(line.substr(from)));
        TJob job;
        if (fields.size() != 4 || !ParseSize(fields[1], job.width) ||
            !ParseSize(fields[2], job.height)) {
            ok = false;
            break;
        }
        job.in = fields[0];
        job.out = fields[3];
        jobs.push_back(job);
    }
    return jobs;
}

// A fault inside GDI ends the process at once, so that the caller goes on with the next
// job: left unhandled, Wine starts its debugger, which waits for nobody.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS *)
{
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    SetUnhandledExceptionFilter(EndOnFault);
    std::vector<TJob> jobs;
    if (argc == 5) {
        TJob job;
        job.in = argv[1];
        job.out = argv[4];
        if (!ParseSize(argv[2], job.width) || !ParseSize(argv[3], job.height)) {
            fprintf(stderr, "gdi_play: WIDTH and HEIGHT are 1 to %d pixels\n", MaxSide);
            return 2;
        }
        jobs.push_back(job);
    } else if (argc == 2) {
        bool ok = false;
        jobs = ReadJobs(argv[1], ok);
        if (!ok) {
            fprintf(stderr, "gdi_play: cannot read the jobs in %s\n", Narrow(argv[1]).c_str());
            return 2;
        }
    } else {
        fprintf(stderr, "usage: gdi_play IN WIDTH HEIGHT OUT | gdi_play JOBS\n");
        return 2;
    }
    int status = 0;
    for (const TJob &job : jobs) {
        const std::string out = Narrow(job.out);
        printf("start %s\n", out.c_str());
        fflush(stdout);
        std::string note;
        const std::string error = Run(job, note);
        if (error.empty() && note.empty())
            printf("done %s\n", out.c_str());
        else if (error.empty())
            printf("done %s: %s\n", out.c_str(), note.c_str());
        else
            printf("failed %s: %s\n", out.c_str(), error.c_str());
        if (!error.empty())
            status = 1;
        fflush(stdout);
    }
    return status;
}
