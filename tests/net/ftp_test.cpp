// The FTP client against pyftpdlib and against a scripted hostile peer.
#include <fstream>
#include <sstream>

#include "nettest.h"

using namespace nettest;

namespace {

std::string peerScript(const std::string &name)
{
    return std::string(QX_NET_PEERS) + "/" + name;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool havePyftpdlib()
{
    return std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0;
}

struct FtpTest : NetTest {
    std::string dir;
    void SetUp() override
    {
        NetTest::SetUp();
        char tmpl[] = "/tmp/qxftpXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::system(("rm -rf " + dir).c_str());
        NetTest::TearDown();
    }
    std::function<void(lua_State *)> options(std::function<void(lua_State *)> fill)
    {
        return [fill](lua_State *L) {
            lua_newtable(L);
            fill(L);
        };
    }
};

} // namespace

TEST_F(FtpTest, DownloadUploadAndRefusals)
{
    if (!havePyftpdlib()) GTEST_SKIP() << "pyftpdlib missing";
    std::ofstream(dir + "/hello.txt", std::ios::binary) << "hello\nftp\n";
    int port = freePort();
    Peer server("/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p " + std::to_string(port) + " -w -d " + dir +
                " -u user -P secret >/dev/null 2>&1");
    ASSERT_TRUE(Peer::waitPort(port));
    std::string base = "ftp://user:secret@127.0.0.1:" + std::to_string(port);
    Result got = call("DownloadFile", {base + "/hello.txt"});
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.str(0), "hello\nftp\n");
    EXPECT_EQ(got.num(1), 10);
    Result ascii = call("DownloadFile", {base + "/hello.txt;type=a"});
    ASSERT_EQ(ascii.status, 0);
    EXPECT_NE(ascii.str(0).find("ftp"), std::string::npos);
    EXPECT_EQ(status("DownloadFile", {base + "/missing.txt"}), ERR_FILENOTFOUND);
    EXPECT_EQ(status("DownloadFile", {"ftp://user:wrong@127.0.0.1:" + std::to_string(port) + "/hello.txt"}), ERR_FTPAUTH);
    Result up = call("UploadFile", {base + "/up.bin", options([](lua_State *L) {
                                        qxSetFieldStr(L, "data", std::string(50000, 'u').c_str());
                                    })});
    ASSERT_EQ(up.status, 0);
    EXPECT_TRUE(up.v.empty());
    EXPECT_EQ(readFile(dir + "/up.bin"), std::string(50000, 'u'));
    std::ofstream(dir + "/src.bin", std::ios::binary) << "from a file";
    std::string src = dir + "/src.bin";
    ASSERT_EQ(status("UploadFile", {base + "/copy.bin", options([src](lua_State *L) {
                                        qxSetFieldStr(L, "file", src.c_str());
                                    })}),
              0);
    EXPECT_EQ(readFile(dir + "/copy.bin"), "from a file");
    EXPECT_EQ(status("UploadFile", {base + "/x.bin", options([](lua_State *L) { qxSetFieldStr(L, "data", ""); })}),
              ERR_WRONGUSAGE);
}

TEST_F(FtpTest, HostilePeers)
{
    struct Case {
        const char *mode;
        int code;
        const char *message;
    } cases[] = {
        {"endless-reply", ERR_FTPERROR, "FTP error 1 occurred!"},
        {"long-line", ERR_FTPERROR, "FTP error 1 occurred!"},
        {"bad-pasv", ERR_FTPERROR, "FTP error 2 occurred!"},
    };
    for (const Case &c : cases) {
        int port = freePort();
        Peer peer("/usr/bin/python3 " + peerScript("ftppeer.py") + " " + std::to_string(port) + " " +
                  c.mode + " " + dir + "/report 20");
        ASSERT_TRUE(Peer::waitPort(port));
        usleep(100000);
        EXPECT_EQ(status("DownloadFile", {"ftp://127.0.0.1:" + std::to_string(port) + "/f"}), c.code) << c.mode;
        char text[256];
        qxFormatErrorCode(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.message) << c.mode;
    }
    // A PASV reply naming another host: the data still comes from the server itself.
    int port = freePort();
    Peer peer("/usr/bin/python3 " + peerScript("ftppeer.py") + " " + std::to_string(port) +
              " pasv-elsewhere " + dir + "/report 20");
    ASSERT_TRUE(Peer::waitPort(port));
    usleep(100000);
    EXPECT_EQ(str("DownloadFile", {"ftp://127.0.0.1:" + std::to_string(port) + "/f"}), "hello");
    usleep(100000);
    EXPECT_EQ(readFile(dir + "/report"), "");
}
