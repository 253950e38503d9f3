// The HTTP client against a scripted Python peer: bodies, redirects,
// statuses, the request bytes, uploads and hostile answers.
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "nettest.h"

using namespace nettest;

namespace {

std::string peerScript(const std::string &name)
{
    return std::string(QX_NET_PEERS) + "/" + name;
}

struct HttpTest : NetTest {
    int port = 0;
    std::unique_ptr<Peer> peer;
    std::string base;
    void SetUp() override
    {
        NetTest::SetUp();
        port = freePort();
        peer = std::make_unique<Peer>("/usr/bin/python3 " + peerScript("httppeer.py") + " " +
                                      std::to_string(port) + " 60");
        ASSERT_TRUE(Peer::waitPort(port));
        base = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override
    {
        peer.reset();
        NetTest::TearDown();
    }
    std::function<void(lua_State *)> options(std::function<void(lua_State *)> fill)
    {
        return [fill](lua_State *L) {
            lua_newtable(L);
            fill(L);
        };
    }
    std::string message(int code)
    {
        char text[512];
        qxFormatErrorCode(code, text, sizeof text);
        return text;
    }
};

// Progress reports of the last transfer.
std::vector<std::pair<double, double>> reports;
int stopAfter = 0;

int progress(lua_State *L)
{
    lua_pushstring(L, "count");
    lua_gettable(L, 1);
    double count = lua_tonumber(L, -1);
    lua_pushstring(L, "total");
    lua_gettable(L, 1);
    reports.emplace_back(count, lua_tonumber(L, -1));
    lua_pushnumber(L, stopAfter && static_cast<int>(reports.size()) >= stopAfter ? 1 : 0);
    return 1;
}

} // namespace

TEST_F(HttpTest, BodiesInEveryForm)
{
    Result sized = call("DownloadFile", {base + "/sized"});
    ASSERT_EQ(sized.status, 0);
    EXPECT_EQ(sized.str(0).size(), 10000u);
    EXPECT_EQ(sized.num(1), 10000);
    Result chunked = call("DownloadFile", {base + "/chunked"});
    EXPECT_EQ(chunked.str(0), "hello world");
    EXPECT_EQ(chunked.num(1), 11);
    EXPECT_EQ(str("DownloadFile", {base + "/close"}), "until close");
    EXPECT_EQ(str("DownloadFile", {base + "/100"}), "after continue");
    EXPECT_EQ(str("DownloadFile", {base + "/500"}), "server error body");
    EXPECT_EQ(str("DownloadFile", {base + "/drip"}), "drips");
    Result empty = call("DownloadFile", {base + "/204"});
    ASSERT_EQ(empty.status, 0);
    EXPECT_EQ(empty.str(0), "");
    EXPECT_EQ(empty.num(1), 0);
    EXPECT_EQ(status("DownloadFile", {base + "/304"}), ERR_HTTPERROR);
    EXPECT_EQ(message(ERR_HTTPERROR), "HTTP error 304 occurred!");
    EXPECT_EQ(str("DownloadFile", {base + "/404"}), "nope");
    EXPECT_EQ(status("DownloadFile", {base + "/404", options([](lua_State *L) { qxSetFieldInt(L, "fail404", 1); })}),
              ERR_FILENOTFOUND);
    EXPECT_EQ(status("DownloadFile", {base + "/401"}), ERR_REQAUTH);
    // Into a file: no data, the count, the bytes on disk.
    char dir[] = "/tmp/qxhttpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/out.bin";
    Result toFile = call("DownloadFile", {base + "/chunked", options([file](lua_State *L) {
                                              qxSetFieldStr(L, "file", file.c_str());
                                          })});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.str(0), "");
    EXPECT_EQ(toFile.num(1), 11);
    std::ifstream in(file);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "hello world");
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(HttpTest, RedirectsResolveAndStopAfterFive)
{
    EXPECT_EQ(str("DownloadFile", {base + "/a/p"}), "relative");
    EXPECT_EQ(str("DownloadFile", {base + "/loop0"}), "loop 5");
    EXPECT_EQ(str("DownloadFile", {base + "/loop0", options([](lua_State *L) { qxSetFieldInt(L, "redirect", 0); })}),
              "loop 0");
}

TEST_F(HttpTest, RequestBytes)
{
    std::string url = "http://us$r:pa$s@127.0.0.1:" + std::to_string(port) + "/echo a";
    std::string head = str("DownloadFile", {url, options([](lua_State *L) {
                                                qxSetFieldStr(L, "customheaders", "X-One: 1\r\n");
                                                qxSetFieldStr(L, "useragent", std::string(5000, 'u').c_str());
                                            })});
    std::string expect = "GET /echo%20a HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: 127.0.0.1:" +
                         std::to_string(port) + "\r\nUser-Agent: " + std::string(5000, 'u') +
                         "\r\nAuthorization: Basic dXMkcjpwYSRz\r\nX-One: 1\r\n\r\n";
    EXPECT_EQ(head, expect);
    // Already encoded: an escaped letter becomes the letter, "%25" stays.
    std::string enc = str("DownloadFile", {base + "/echo%41%25", options([](lua_State *L) {
                                               qxSetFieldInt(L, "encoded", 1);
                                           })});
    EXPECT_EQ(enc.substr(0, 24), "GET /echoA%25 HTTP/1.1\r\n");
    // Through a proxy: the whole URL, the proxy's credentials in their own header.
    std::string proxied = str("DownloadFile", {"http://u:p@10.9.8.7/x", options([this](lua_State *L) {
                                                   std::string proxy = "http://pu:pp@127.0.0.1:" + std::to_string(port);
                                                   qxSetFieldStr(L, "proxy", proxy.c_str());
                                               })});
    EXPECT_NE(proxied.find("GET http://u:p@10.9.8.7/x HTTP/1.1\r\n"), std::string::npos) << proxied;
    EXPECT_NE(proxied.find("\r\nHost: 10.9.8.7\r\n"), std::string::npos);
    EXPECT_NE(proxied.find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_NE(proxied.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
}

TEST_F(HttpTest, RefusedOptionsAndSilentFail)
{
    EXPECT_EQ(status("DownloadFile", {"gopher://x/"}), ERR_UNKPROTOCOL);
    EXPECT_EQ(status("DownloadFile", {"https://127.0.0.1/"}), ERR_UNKPROTOCOL);
    EXPECT_EQ(status("DownloadFile", {"http://user@127.0.0.1/"}), ERR_BADURL);
    EXPECT_EQ(status("DownloadFile", {"http://127.0.0.1:x/"}), ERR_BADURL);
    EXPECT_EQ(status("DownloadFile", {"ftp://u:a\r\nDELE x@127.0.0.1/f"}), ERR_BADURL);
    EXPECT_EQ(status("DownloadFile", {base + "/echo", options([](lua_State *L) { qxSetFieldStr(L, "post", "a=b"); })}),
              ERR_WRONGUSAGE);
    EXPECT_EQ(status("DownloadFile", {base + "/echo", options([](lua_State *L) { qxSetFieldInt(L, "transfermode", 1); })}),
              ERR_WRONGUSAGE);
    Result silent = call("DownloadFile", {"gopher://x/", options([](lua_State *L) { qxSetFieldInt(L, "silentfail", 1); })});
    ASSERT_EQ(silent.status, 0);
    EXPECT_EQ(silent.str(0), "Unknown protocol in URL!");
    EXPECT_EQ(silent.num(1), -1);
}

TEST_F(HttpTest, HostileAnswers)
{
    struct Case {
        const char *path;
        int code;
        int number;
    } cases[] = {
        {"/hugelen", ERR_RECVCLOSED, 0},  {"/short", ERR_RECVCLOSED, 0},  {"/badlen", ERR_HTTPERROR, 1004},
        {"/badchunk", ERR_HTTPERROR, 3000}, {"/bigchunk", ERR_RECVCLOSED, 0}, {"/gzipte", ERR_HTTPTE, 0},
        {"/garbage", ERR_HTTPERROR, 1001}, {"/noversion", ERR_HTTPERROR, 1002}, {"/longstatus", ERR_HTTPERROR, 1001},
        {"/longheader", ERR_HTTPERROR, 1004}, {"/endless", ERR_HTTPERROR, 1004},
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Case &c : cases) {
        EXPECT_EQ(status("DownloadFile", {base + c.path}), c.code) << c.path;
        if (c.number) {
            EXPECT_EQ(message(c.code), "HTTP error " + std::to_string(c.number) + " occurred!") << c.path;
        }
    }
    // Memory follows what arrived, not what the peer announced.
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak RSS grew by more than 64 MiB";
    qxNetTimeoutMs = 200;
    EXPECT_EQ(status("DownloadFile", {base + "/silent"}), ERR_RECVTIMEOUT);
}

TEST_F(HttpTest, ProgressReportsAndEarlyStop)
{
    reports.clear();
    stopAfter = 0;
    auto fn = std::function<void(lua_State *)>([](lua_State *L) { lua_pushcfunction(L, progress); });
    Result r = call("DownloadFile", {base + "/sized", Nil{}, fn});
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, 10000);
    EXPECT_EQ(reports.back().second, 10000);
    reports.clear();
    stopAfter = 1;
    Result stopped = call("DownloadFile", {base + "/chunked", Nil{}, fn});
    ASSERT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.str(0), "hello");
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, 0);
    stopAfter = 0;
}

TEST_F(HttpTest, MultipartUploadParsesAndLengthMatches)
{
    char dir[] = "/tmp/qxupXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/photo.bin";
    std::ofstream(file, std::ios::binary) << std::string(20000, 'p');
    auto form = options([file](lua_State *L) {
        lua_pushstring(L, "formdata");
        lua_newtable(L);
        lua_newtable(L);
        qxSetFieldStr(L, "name", "field");
        qxSetFieldStr(L, "data", "value");
        lua_rawseti(L, -2, 0);
        lua_newtable(L);
        qxSetFieldStr(L, "name", "upload");
        qxSetFieldStr(L, "file", file.c_str());
        lua_rawseti(L, -2, 1);
        lua_newtable(L);
        qxSetFieldStr(L, "name", "typed");
        qxSetFieldStr(L, "data", "x");
        qxSetFieldStr(L, "mimetype", "text/plain");
        qxSetFieldStr(L, "filealias", "a.txt");
        lua_rawseti(L, -2, 2);
        lua_settable(L, -3);
    });
    Result r = call("UploadFile", {base + "/upload", form});
    ASSERT_EQ(r.status, 0);
    std::string json = r.str(0);
    std::string expect = "{\"length\": " ;
    size_t at = json.find("\"length\": ");
    size_t at2 = json.find("\"received\": ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::stol(json.substr(at + 10)), std::stol(json.substr(at2 + 12))) << json;
    EXPECT_NE(json.find("{\"data\": \"value\", \"filename\": null, \"name\": \"field\", \"type\": \"text/plain\"}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"filename\": \"photo.bin\", \"name\": \"upload\", \"type\": \"application/octet-stream\""),
              std::string::npos) << json;
    EXPECT_NE(json.find("{\"data\": \"x\", \"filename\": \"a.txt\", \"name\": \"typed\", \"type\": \"text/plain\"}"),
              std::string::npos) << json;
    auto bad = [this](std::function<void(lua_State *)> part) {
        return status("UploadFile", {base + "/upload", options([part](lua_State *L) {
                                         lua_pushstring(L, "formdata");
                                         lua_newtable(L);
                                         part(L);
                                         lua_rawseti(L, -2, 0);
                                         lua_settable(L, -3);
                                     })});
    };
    EXPECT_EQ(bad([](lua_State *L) { lua_pushnumber(L, 1); }), ERR_TABEXPECTED2);
    EXPECT_EQ(bad([](lua_State *L) { lua_newtable(L); qxSetFieldStr(L, "data", "x"); }), ERR_MISSINGFIELD);
    EXPECT_EQ(bad([](lua_State *L) { lua_newtable(L); qxSetFieldStr(L, "name", "n"); }), ERR_MISSINGFIELD);
    EXPECT_EQ(bad([](lua_State *L) {
                  lua_newtable(L);
                  qxSetFieldStr(L, "name", "n");
                  qxSetFieldStr(L, "data", "x");
                  qxSetFieldStr(L, "mimetype", "a/b");
              }),
              ERR_MISSINGFIELD);
    EXPECT_EQ(message(ERR_MISSINGFIELD), "Table field \"FileAlias\" must be specified!");
    std::system(("rm -rf " + std::string(dir)).c_str());
}

// A real proxy with Basic authorisation: the proxy's credentials open it,
// without them its 407 page comes back as the (successful) answer.
TEST_F(HttpTest, TinyproxyBasicAuth)
{
    if (!have("tinyproxy")) GTEST_SKIP() << "tinyproxy missing";
    char dir[] = "/tmp/qxproxyXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int proxyPort = freePort();
    std::ofstream(std::string(dir) + "/tp.conf") << "Port " << proxyPort
                                                  << "\nListen 127.0.0.1\nTimeout 10\nBasicAuth puser ppass\n"
                                                     "Allow 127.0.0.1\nLogLevel Critical\nMaxClients 10\n";
    Peer proxy(std::string("tinyproxy -d -c ") + dir + "/tp.conf >/dev/null 2>&1");
    ASSERT_TRUE(Peer::waitPort(proxyPort));
    auto via = [this, proxyPort](const char *credentials) {
        std::string proxy = std::string("http://") + credentials + "127.0.0.1:" + std::to_string(proxyPort);
        return call("DownloadFile", {base + "/a/b", options([proxy](lua_State *L) {
                                         qxSetFieldStr(L, "proxy", proxy.c_str());
                                     })});
    };
    Result open = via("puser:ppass@");
    ASSERT_EQ(open.status, 0);
    EXPECT_EQ(open.str(0), "relative");
    Result refused = via("");
    ASSERT_EQ(refused.status, 0);
    EXPECT_NE(refused.str(0), "relative");
    std::system(("rm -rf " + std::string(dir)).c_str());
}
