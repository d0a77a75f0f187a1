// What the library opens: only regular files, refused at once otherwise (a
// FIFO would hold a plain open() until a writer came), and names whose
// bytes are not UTF-8, given as they are or escaped as the program's Qt
// strings carry them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "fifo.h"
#include "fixtures.h"
#include "testenv.h"

using namespace fixtures;

namespace {

class FilesTest : public IsolatedTest {
protected:
    fs::path path(const std::string &name) const { return env_.tmp() / name; }
};

}  // namespace

// A FIFO, a folder, a device and a socket given as any input of any entry
// point: refused with what it is, without waiting for anything.
TEST_F(FilesTest, OnlyRegularFilesAreRead)
{
    FifoGuard fifoGuard(path("pipe.jpg").string());
    const fs::path fifo = fifoGuard.path();
    const fs::path folder = path("folder.jpg");
    fs::create_directory(folder);
    const fs::path socketPath = path("sock.jpg");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const struct {
        fs::path file;
        const char *kind;
    } specials[] = {{fifo, "a FIFO"}, {folder, "a directory"}, {"/dev/null", "a device"}, {socketPath, "a socket"}};

    const std::string out = path("out.bmp").string();
    const std::string jpeg = path("out.jpg").string();
    ImageInfo info{};
    using Call = std::function<int32_t(const char *)>;
    const std::pair<const char *, Call> calls[] = {
        {"_anytobmps", [&](const char *s) { return _anytobmps(s, out.c_str(), &info, 0, 0); }},
        {"_anyto256", [&](const char *s) { return _anyto256(s, out.c_str(), &info, 0, 0); }},
        {"_anytogrey", [&](const char *s) { return _anytogrey(s, out.c_str(), &info, 0, 0); }},
        {"_Pic_Valid", [&](const char *s) { return _Pic_Valid(s); }},
        {"_qz_decode_ahead", [&](const char *s) { return _qz_decode_ahead(s, 0, 1); }},
        {"_bmptoanys", [&](const char *s) { return _bmptoanys(s, jpeg.c_str(), &info, QZ_FORMAT_JPEG, 75); }},
        {"_bmpcrop", [&](const char *s) { return _bmpcrop(s, out.c_str(), &info, 0, 0, 8, 8); }},
    };
    for (const auto &special : specials) {
        for (const auto &[name, call] : calls) {
            SCOPED_TRACE(std::string(name) + " on " + special.kind);
            const std::string source = special.file.string();
            EXPECT_FALSE(call(source.c_str()));
            EXPECT_EQ(std::string(_qz_last_error()), "not a regular file: " + std::string(special.kind) + " (" + source + ")");
        }
    }
    close(sock);
    EXPECT_FALSE(fifoGuard.Waited()) << "a call waited for a writer";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(jpeg));
}

// A Latin-1 name, "caf\xe9.jpg": read by its own bytes (as the command line
// gives them) and by its escaped UTF-8 form (as the window's strings give
// it), and written to by the escaped form under its own bytes.
TEST_F(FilesTest, NamesThatAreNotUtf8)
{
    const QImage picture = pattern(40, 30);
    const fs::path raw = path("caf\xe9.jpg");
    saveQt(picture, path("plain.jpg"), "JPG", 95);  // Qt could not spell the name
    fs::rename(path("plain.jpg"), raw);
    // U+EFE9, the escape of the byte 0xE9, in UTF-8.
    const std::string escaped = path("caf\xee\xbf\xa9.jpg").string();
    const std::string out = path("out.bmp").string();
    for (const std::string &name : {raw.string(), escaped}) {
        ImageInfo info{};
        EXPECT_TRUE(_Pic_Valid(name.c_str())) << _qz_last_error();
        ASSERT_TRUE(_anytobmps(name.c_str(), out.c_str(), &info, 0, 0)) << _qz_last_error();
        EXPECT_EQ(info.Width, 40);
        EXPECT_TRUE(_qz_decode_ahead(name.c_str(), 0, 1)) << _qz_last_error();
        ASSERT_TRUE(_anytobmps(name.c_str(), out.c_str(), &info, 0, 1)) << _qz_last_error();
        EXPECT_EQ(info.Width, 20);
    }
    const std::string escapedOut = path("d\xee\xbf\xa9j\xee\xbe\xa0.bmp").string();  // bytes E9 and A0
    ImageInfo info{};
    ASSERT_TRUE(_anytobmps(raw.c_str(), escapedOut.c_str(), &info, 0, 0)) << _qz_last_error();
    EXPECT_TRUE(fs::is_regular_file(path("d\xe9j\xa0.bmp")));
    EXPECT_FALSE(fs::exists(escapedOut));
    // A name that is really made of those characters is read by its bytes
    // when the escapes name nothing.
    const fs::path literal = path("lit\xee\xbf\xa9.jpg");
    fs::copy_file(raw, literal);
    EXPECT_TRUE(_Pic_Valid(literal.c_str())) << _qz_last_error();
}
