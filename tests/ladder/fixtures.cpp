/*
 * Builds the fixtures the ladder tests use. It draws a photo-like bitmap in memory and either
 * writes it directly or converts it through the library into another format. It also reads and
 * writes text files. It runs the program under test as a child process whose standard input comes
 * from a file and whose output and errors go to files in a fresh run folder. Each startLadder
 * needs a later waitLadder, which reaps or kills the child, reads the captured output and removes
 * that folder; runLadder does both in turn.
 */
#include "fixtures.h"

#include "otheruser.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "graphics.h"

namespace ladder_test {

void writePhotoBmp(const std::string &path, int width, int height, unsigned seed)
{
    // Each BMP row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 + 3) &
    // ~3 = 16.
    const int stride = (width * 3 + 3) & ~3;
    // The 54 bytes are the 14-byte file header plus the 40-byte info header; the zero fill leaves
    // compression at none.
    std::vector<uint8_t> file(54 + size_t(stride) * size_t(height), 0);
    // BMP header fields are little-endian, so the lowest byte goes first.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, uint32_t(stride) * uint32_t(height));
    // The seed is scrambled so that neighbouring seeds start the linear congruential generator far
    // apart.
    uint32_t state = seed * 2654435761u + 1;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        // The top byte (0..255) modulo 17 gives 0..16, so the grain added to each channel is
        // between -8 and 8.
        return int(state >> 24) % 17 - 8;
    };
    for (int y = 0; y < height; ++y) {
        // A positive height means rows are stored bottom-up, so picture row y goes to file row
        // height - 1 - y.
        uint8_t *row = &file[54 + size_t(stride) * size_t(height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            // A sky, a disc with a hard edge and stripes of detail.
            double r = 90 + 120 * fy, g = 120 + 80 * fx, b = 200 - 100 * fy;
            const double dx = fx - 0.6, dy = fy - 0.55;
            // The disc has radius sqrt(0.05), about 0.22, in fractions of the picture, centred at
            // (0.6, 0.55).
            if (dx * dx + dy * dy < 0.05) {
                r = 220 - 60 * fx;
                g = 90 + 40 * std::sin(30 * fx);
                b = 60;
            }
            if (fy > 0.75)
                g += 40 * std::sin(x * 0.7 + seed) * std::cos(y * 0.3);
            auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            // BMP stores each pixel as blue, green, red.
            row[3 * x + 0] = clamp(b + noise());
            row[3 * x + 1] = clamp(g + noise());
            row[3 * x + 2] = clamp(r + noise());
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

void writePhoto(const std::string &path, int format, int width, int height, unsigned seed)
{
    const std::string bmp = path + ".src.bmp";
    writePhotoBmp(bmp, width, height, seed);
    if (format != QZ_FORMAT_BMP) {
        ImageInfo info{};
        ASSERT_TRUE(_bmptoanys(bmp.c_str(), path.c_str(), &info, format, 92)) << _qz_last_error();
        std::remove(bmp.c_str());
    } else {
        // A BMP needs no conversion, so the source file simply takes the final name.
        std::rename(bmp.c_str(), path.c_str());
    }
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

Started startLadder(const std::vector<std::string> &args, const std::string &dir, bool unprivileged,
                    const std::string &input)
{
    // Outside the temporary folder the program works in, so that a test can
    // see that the program leaves that folder empty.
    std::string tmpl = (std::filesystem::temp_directory_path().parent_path() / "run-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp");
    Started started;
    started.files = tmpl;
    const std::string outFile = tmpl + "/out", errFile = tmpl + "/err";
    std::vector<std::string> argv;
    std::string program = LADDER_PROGRAM;
    if (unprivileged) {
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        std::string unreachable;
        // Mode 0711 lets the other user pass through the folder to reach the copied program
        // without listing the folder.
        chmod(tmpl.c_str(), 0711);
        program = CopyForAnotherUser(program, tmpl + "/bin", unreachable).string();
        if (program.empty()) {
            writeText(errFile, "the unprivileged user cannot reach the program: " + unreachable);
            return started;  // no process: waitLadder answers 127
        }
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open(input.c_str(), O_RDONLY);
        // Exit 126 means setup failed and 127 means exec failed, following the shell's
        // conventions.
        if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    started.pid = pid;
    return started;
}

Result waitLadder(Started &started, double seconds)
{
    Result r;
    if (started.pid > 0) {
        int status = 0;
        pid_t done = 0;
        // Polls every 10 ms, so the default 600 seconds allows 60000 polls before the kill.
        for (int waited = 0; (done = waitpid(started.pid, &status, WNOHANG)) == 0 && waited < seconds * 100; ++waited)
            usleep(10000);
        if (done == 0) {
            kill(started.pid, SIGKILL);
            waitpid(started.pid, &status, 0);
            r.status = -1;
        } else {
            // A child ended by SIGTERM (15) gives 143.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    } else {
        r.status = 127;
    }
    // With pid at -1, a second wait on the same Started reports 127 and does not wait again.
    started.pid = -1;
    r.out = readText(started.files + "/out");
    r.err = readText(started.files + "/err");
    std::error_code ec;
    // The error_code overload ignores a failed removal instead of throwing.
    std::filesystem::remove_all(started.files, ec);
    return r;
}

Result runLadder(const std::vector<std::string> &args, const std::string &dir, bool unprivileged,
                 const std::string &input)
{
    Started started = startLadder(args, dir, unprivileged, input);
    return waitLadder(started);
}

}  // namespace ladder_test
