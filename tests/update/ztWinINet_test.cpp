// The HTTP client against a real server on loopback that misbehaves on cue.

#include "update/ztWinINet.h"

#include "core/Exception.h"
#include "core/Unicode.h"
#include "platform/SystemText.h"
#include "tests/platform/Watchdog.h"
#include "tests/update/TestHttpServer.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace vexlor {
namespace {

using testing::THttpRoute;
using testing::TTestHttpServer;
using testing::Watchdog;

struct TProgress {
  int64_t Current, Total;
  int Percentage;
  bool operator==(const TProgress&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TProgress& p) {
  return out << "(" << p.Current << "," << p.Total << "," << p.Percentage << ")";
}

// Collects the events of one client.
struct TRecorder {
  std::vector<TProgress> Progress;
  std::vector<std::string> Debug;
  void OnProgress(int64_t current, int64_t total, uint8_t percentage) { Progress.push_back({current, total, percentage}); }
  void OnDebug(const std::u16string& text) { Debug.push_back(Utf16ToUtf8(text)); }
  void Attach(TztInternet& client) {
    client.SetOnProgress(Bind<&TRecorder::OnProgress>(this));
    client.SetOnDebug(Bind<&TRecorder::OnDebug>(this));
  }
};

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

// A client that gives up quickly, so that the failure cases end in time.
std::unique_ptr<TztInternetHTTP> QuickClient() {
  auto client = std::make_unique<TztInternetHTTP>();
  client->SetConnectTimeout(2000);
  client->SetStallTimeout(1);
  return client;
}

TEST(ztWinINet, DefaultsAfterConstruction) {
  TztInternetHTTP client;
  EXPECT_EQ(client.ErrorCode(), 0u);
  EXPECT_EQ(client.CurrentBytes(), 0);
  EXPECT_EQ(client.TotalBytes(), 0);
  EXPECT_EQ(client.UserAgent(), "ztWinINet");
  EXPECT_EQ(client.BlockSize(), 4096);
}

TEST(ztWinINet, DownloadsTheBodyWithAPlainGet) {
  Watchdog watchdog;
  TTestHttpServer server;
  const std::string body = Pattern(10000);
  server.Serve("/updates/mobile.ini", body);
  TztInternetHTTP client;
  TRecorder recorder;
  recorder.Attach(client);
  TMemoryStream dest;
  ASSERT_TRUE(client.GetFile(server.Host(), "/updates/mobile.ini", dest));
  EXPECT_EQ(client.ErrorCode(), 0u);
  EXPECT_EQ(dest.View(), body);
  EXPECT_EQ(dest.Position(), 0);
  EXPECT_EQ(client.CurrentBytes(), 10000);
  EXPECT_EQ(client.TotalBytes(), 10000);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string head = server.Requests()[0].Head;
  EXPECT_EQ(server.Requests()[0].RequestLine, "GET /updates/mobile.ini HTTP/1.1");
  EXPECT_NE(head.find("\r\nUser-Agent: ztWinINet"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept:"), std::string::npos) << head;
  EXPECT_EQ(recorder.Debug, std::vector<std::string>{"+ HttpQueryInfo status=200"});
  // No report covers more than one block, and the last three are the closing ones.
  int64_t previous = 0;
  for (const TProgress& p : recorder.Progress) {
    EXPECT_LE(p.Current - previous, 4096);
    previous = p.Current;
  }
  ASSERT_GE(recorder.Progress.size(), 6u);
  for (size_t i = recorder.Progress.size() - 3; i < recorder.Progress.size(); ++i)
    EXPECT_EQ(recorder.Progress[i], (TProgress{10000, 10000, 100}));
}

TEST(ztWinINet, ProgressReportsEveryBlockAndRoundsHalvesToEven) {
  Watchdog watchdog;
  TTestHttpServer server;
  server.Serve("/eight", "12345678");
  TztInternetHTTP client;
  client.SetBlockSize(1);
  TRecorder recorder;
  recorder.Attach(client);
  TMemoryStream dest;
  ASSERT_TRUE(client.GetFile(server.Host(), "/eight", dest));
  const std::vector<TProgress> expected = {
      {1, 8, 12}, {2, 8, 25}, {3, 8, 38}, {4, 8, 50}, {5, 8, 62}, {6, 8, 75}, {7, 8, 88},
      {8, 8, 100}, {8, 8, 100}, {8, 8, 100}, {8, 8, 100}};
  EXPECT_EQ(recorder.Progress, expected);
}

TEST(ztWinINet, PercentageRule) {
  const std::vector<std::tuple<int64_t, int64_t, int>> cases = {
      {250, 1000, 25}, {1000, 1000, 100}, {1200, 1000, 100}, {0, 1000, 0}, {5, 0, 0}, {5, -1, 0},
      {1, 200, 0},     {3, 200, 2},       {5, 200, 2},       {7, 200, 4},  {999, 1000, 100},
      {int64_t(1) << 40, int64_t(1) << 41, 50}};
  for (const auto& [current, total, percentage] : cases)
    EXPECT_EQ(InternetPercentage(current, total), percentage) << current << " of " << total;
}

TEST(ztWinINet, ABodyWithoutLengthHasNoTotalAndNoPercentage) {
  Watchdog watchdog;
  TTestHttpServer server;
  THttpRoute route{200, Pattern(5000)};
  route.SendLength = false;
  server.Route("/nolength", route);
  TztInternetHTTP client;
  TRecorder recorder;
  recorder.Attach(client);
  TMemoryStream dest;
  ASSERT_TRUE(client.GetFile(server.Host(), "/nolength", dest));
  EXPECT_EQ(dest.View(), route.Body);
  EXPECT_EQ(client.TotalBytes(), 0);
  ASSERT_FALSE(recorder.Progress.empty());
  for (const TProgress& p : recorder.Progress) EXPECT_EQ(p.Percentage, 0);
  EXPECT_EQ(recorder.Progress.back().Current, 5000);
}

TEST(ztWinINet, FollowsARedirect) {
  Watchdog watchdog;
  TTestHttpServer server;
  server.Route("/old", THttpRoute{302, "moved", {"Location: /new"}});
  server.Serve("/new", "the new place");
  TztInternetHTTP client;
  TMemoryStream dest;
  ASSERT_TRUE(client.GetFile(server.Host(), "/old", dest));
  EXPECT_EQ(dest.View(), "the new place");
}

TEST(ztWinINet, ASlowButSteadyTrickleIsNoStall) {
  Watchdog watchdog;
  TTestHttpServer server;
  THttpRoute route{200, Pattern(48)};
  route.TrickleChunk = 4;
  route.TrickleDelay = std::chrono::milliseconds(150);
  server.Route("/slow", route);
  auto client = QuickClient();
  TRecorder recorder;
  recorder.Attach(*client);
  TMemoryStream dest;
  ASSERT_TRUE(client->GetFile(server.Host(), "/slow", dest)) << client->ErrorCode();
  EXPECT_EQ(dest.View(), route.Body);
  EXPECT_GE(recorder.Progress.size(), 8u);
}

TEST(ztWinINet, PathsAreSentEscapedAndAnEmptyPathAsTheRoot) {
  Watchdog watchdog;
  TTestHttpServer server;
  server.Serve("/dir/a%20b%23.txt", "spaced");
  server.Serve("/", "root");
  TztInternetHTTP client;
  TMemoryStream dest;
  ASSERT_TRUE(client.GetFile(server.Host(), "/dir/a b#.txt", dest));
  EXPECT_EQ(dest.View(), "spaced");
  TMemoryStream root;
  ASSERT_TRUE(client.GetFile(server.Host(), "", root));
  EXPECT_EQ(root.View(), "root");
}

struct TFailureCase {
  const char* Name;
  THttpRoute Route;
  uint32_t Code;
  const char16_t* Text;
};

TEST(ztWinINet, FailuresGiveFalseAndTheirCode) {
  Watchdog watchdog;
  TTestHttpServer server;
  THttpRoute cutShort{200, Pattern(1000)};
  cutShort.CutAfter = 400;
  THttpRoute stalledBody = cutShort;
  stalledBody.StallAfterCut = true;
  THttpRoute silent;
  silent.Silent = true;
  THttpRoute chunkedCut{200, "5\r\nhello\r\n40\r\nshort", {"Transfer-Encoding: chunked"}};
  chunkedCut.SendLength = false;
  const std::vector<TFailureCase> cases = {
      {"missing", THttpRoute{404, "<html>gone</html>"}, 18, u"File not found on server!"},
      {"server-error", THttpRoute{500, "internal trouble"}, platform::HttpStatusError(500),
       u"The server answered with HTTP status 500 (Internal Server Error)."},
      {"forbidden", THttpRoute{403, ""}, platform::HttpStatusError(403),
       u"The server answered with HTTP status 403 (Forbidden)."},
      // Only a 2xx answer with content is the file: not an error page behind a
      // redirect that cannot be followed, not "No Content", not "Not Modified".
      {"redirect-nowhere", THttpRoute{302, "<html>moved</html>"}, platform::HttpStatusError(302),
       u"The server answered with HTTP status 302 (Found)."},
      {"no-content", THttpRoute{204, ""}, platform::HttpStatusError(204),
       u"The server answered with HTTP status 204 (No Content)."},
      {"not-modified", THttpRoute{304, ""}, platform::HttpStatusError(304),
       u"The server answered with HTTP status 304 (Not Modified)."},
      {"cut-short", cutShort, 12030, u"12030: The connection to the server ended before the transfer was complete."},
      {"chunked-cut", chunkedCut, 12030, u"12030: The connection to the server ended before the transfer was complete."},
      {"stalled-body", stalledBody, 12002, u"12002: The server did not answer in time."},
      {"silent", silent, 12002, u"12002: The server did not answer in time."},
      {"redirect-loop", THttpRoute{302, "", {"Location: /redirect-loop"}}, 12156,
       u"12156: The server redirected the request too often or to an address that is not plain HTTP."},
      {"redirect-https", THttpRoute{301, "", {"Location: https://127.0.0.1:1/x"}}, 12156,
       u"12156: The server redirected the request too often or to an address that is not plain HTTP."},
  };
  for (const TFailureCase& c : cases) server.Route(std::string("/") + c.Name, c.Route);
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = QuickClient();
    TMemoryStream dest;
    EXPECT_FALSE(client->GetFile(server.Host(), std::string("/") + c.Name, dest));
    EXPECT_EQ(client->ErrorCode(), c.Code);
    EXPECT_EQ(Utf16ToUtf8(InternetErrorText(client->ErrorCode())), Utf16ToUtf8(c.Text));
    EXPECT_EQ(dest.Position(), 0);
    if (c.Route.Status != 200) {
      EXPECT_EQ(dest.Size(), 0);
    }
  }
}

TEST(ztWinINet, UnreachableServersGiveTheirCodes) {
  Watchdog watchdog;
  const std::vector<std::tuple<std::string, uint32_t, std::u16string>> cases = {
      {"127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()), 12029, u"Could not connect to server!"},
      {"updates.vexlor.invalid", 12007, u"Could not find server!"},
      {"UPDATES.INVALID.:8080", 12007, u"Could not find server!"},
      {"user@127.0.0.1", 12005, u"12005: The server name or path is not valid."},
      {"127.0.0.1/x", 12005, u"12005: The server name or path is not valid."},
      {"127.0.0.1:99999", 12005, u"12005: The server name or path is not valid."},
      {"", 12005, u"12005: The server name or path is not valid."},
  };
  for (const auto& [host, code, text] : cases) {
    SCOPED_TRACE(host);
    auto client = QuickClient();
    TMemoryStream dest;
    EXPECT_FALSE(client->GetFile(host, "/updates/mobile.ini", dest));
    EXPECT_EQ(client->ErrorCode(), code);
    EXPECT_EQ(InternetErrorText(client->ErrorCode()), text);
  }
}

// A listener whose queue is full and never accepted from drops new
// connection requests, so connecting hangs until the client gives up.
TEST(ztWinINet, AConnectionThatIsNeverAcceptedTimesOut) {
  Watchdog watchdog;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  auto client = QuickClient();
  client->SetConnectTimeout(500);
  TMemoryStream dest;
  EXPECT_FALSE(client->GetFile("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "/x", dest));
  EXPECT_EQ(client->ErrorCode(), 12002u);
  for (const int filler : fillers) close(filler);
  close(listener);
}

TEST(ztWinINet, ErrorTexts) {
  EXPECT_EQ(InternetErrorText(18), u"File not found on server!");
  EXPECT_EQ(InternetErrorText(12007), u"Could not find server!");
  EXPECT_EQ(InternetErrorText(12029), u"Could not connect to server!");
  EXPECT_EQ(InternetErrorText(12002), u"12002: The server did not answer in time.");
  EXPECT_EQ(InternetErrorText(5), u"5: Access is denied.");
  EXPECT_EQ(InternetErrorText(99999), u"Unknown error #99999");
  EXPECT_EQ(InternetErrorText(0), u"Unknown error #0");
  EXPECT_EQ(InternetErrorText(platform::HttpStatusError(418)), u"The server answered with HTTP status 418.");
  EXPECT_EQ(InternetErrorText(platform::ERROR_UPDATE_NOT_SIGNED), u"The update catalogue is not signed by a trusted key.");
}

// A destination that refuses to take more than a few bytes.
class TFullStream : public TMemoryStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    if (Size() + count > 100) throw EInOutError("destination full");
    return TMemoryStream::Write(buffer, count);
  }
};

TEST(ztWinINet, AnExceptionFromTheDestinationReachesTheCallerAndTheClientStaysUsable) {
  Watchdog watchdog;
  TTestHttpServer server;
  server.Serve("/big", Pattern(5000));
  server.Serve("/small", "small");
  TztInternetHTTP client;
  TFullStream full;
  EXPECT_THROW(client.GetFile(server.Host(), "/big", full), EInOutError);
  TMemoryStream dest;
  ASSERT_TRUE(client.GetFile(server.Host(), "/small", dest));
  EXPECT_EQ(dest.View(), "small");
}

} // namespace
} // namespace vexlor
