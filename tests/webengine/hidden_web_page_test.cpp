/*
 * Loads pages into a HiddenWebPage and checks that they are served from their folder, answer
 * scripts, report failures and get no request out to a server. Loading and scripts finish later,
 * so loadOrFail and evaluate run the event loop until a signal or callback arrives. A test loads
 * its page first and then evaluates scripts in it; blockedUrls gathers what the page was refused
 * along the way.
 */
#include "platform/hidden_web_page.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <optional>
#include "wait_for.h"

#include "page_folder.h"

namespace kestrum {
namespace {

constexpr int kWaitMs = 30000;

// Waits for the script's value. An invalid QVariant comes back both when the script throws and
// when the wait runs out, but only the second marks the test as failed. The callback refers to
// locals, so it must not arrive after the return.
QVariant evaluate(HiddenWebPage& page, const QString& script) {
  QVariant result;
  bool answered = false;
  page.runJavaScript(script, [&](const QVariant& value) {
    result = value;
    answered = true;
  });
  EXPECT_TRUE(waitFor([&] { return answered; }, kWaitMs)) << script.toStdString();
  return result;
}

// The spies are set up before load, so that no signal is missed. ASSERT leaves only this helper,
// which has to return void for it; the calling test goes on.
void loadOrFail(HiddenWebPage& page) {
  QSignalSpy loaded(&page, &HiddenWebPage::loaded);
  QSignalSpy failed(&page, &HiddenWebPage::failed);
  page.load("/index.html");
  ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty() || !failed.isEmpty(); }, kWaitMs));
  ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
}

TEST(HiddenWebPage, ServesItsFolderAndRunsScriptsInIt) {
  PageFolder folder({{"index.html", "<script src='sub/tool.js'></script><body>home</body>"},
                     {"sub/tool.js", "function twice(n) { return 2 * n; }"}});
  HiddenWebPage page(folder.path());
  loadOrFail(page);

  // The 42 shows that the script in the subfolder was served and run, and the address that the
  // page has its own scheme instead of a file path.
  EXPECT_EQ(evaluate(page, "JSON.stringify({n: twice(21), at: location.href})").toString(),
            R"({"n":42,"at":"kestrum://page.kestrum.test/index.html"})");
  EXPECT_EQ(evaluate(page, "document.body.textContent").toString(), "home");
  // A script that throws must still be answered, with an invalid value.
  EXPECT_FALSE(evaluate(page, "undefinedFunction()").isValid());
  EXPECT_TRUE(page.blockedUrls().isEmpty());
}

TEST(HiddenWebPage, ReportsAPageThatIsNotThere) {
  PageFolder folder;
  HiddenWebPage page(folder.path());
  QSignalSpy loaded(&page, &HiddenWebPage::loaded);
  QSignalSpy failed(&page, &HiddenWebPage::failed);
  page.load("/index.html");
  ASSERT_TRUE(waitFor([&] { return !failed.isEmpty(); }, kWaitMs));
  EXPECT_FALSE(failed.first().first().toString().isEmpty());
  EXPECT_TRUE(loaded.isEmpty());
}

TEST(HiddenWebPage, AnswersRunningScriptsWhenItsProcessEnds) {
  PageFolder folder({{"index.html", "<body>home</body>"}});
  HiddenWebPage page(folder.path());
  loadOrFail(page);
  QSignalSpy failed(&page, &HiddenWebPage::failed);
  std::optional<QVariant> answer;
  // This script never returns, so its callback can only come from the end of the process.
  page.runJavaScript("for (;;) {}", [&](const QVariant& value) { answer = value; });
  // The process id has to be taken while the renderer runs; it is needed afterwards to see that
  // the process is gone.
  const qint64 renderer = page.renderProcessId();
  ASSERT_GT(renderer, 0);
  page.endRenderer();
  ASSERT_TRUE(waitFor([&] { return answer.has_value() && !failed.isEmpty(); }, kWaitMs));
  EXPECT_FALSE(answer->isValid());
  EXPECT_TRUE(failed.first().first().toString().startsWith("render process")) << failed.first().first().toString().toStdString();
  // Signal 0 sends nothing and only asks whether the process exists, so kill fails once it has
  // ended and been reaped.
  EXPECT_TRUE(waitFor([&] { return ::kill(static_cast<pid_t>(renderer), 0) != 0; }, kWaitMs)) << "the renderer still runs";
}

// Every way a page can reach out, aimed at a server of our own on the loopback address: none of them
// may arrive, and each request is reported as blocked.
TEST(HiddenWebPage, NeverReachesTheNetwork) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  // No port was given to listen, so the system picked a free one and the address has to be built
  // from it.
  const QString origin = QString("127.0.0.1:%1").arg(server.serverPort());
  PageFolder folder({{"index.html", "<body>home</body>"}});
  HiddenWebPage page(folder.path());
  loadOrFail(page);

  // arg puts the same address in for every %1. The value of the script's last expression is its
  // result, so evaluate also tells whether window.open was refused.
  const QString attempts = QString(R"(
    const add = (tag, attrs) => { const e = document.createElement(tag); Object.assign(e, attrs); document.body.append(e); };
    add('img', {src: 'http://%1/image'});
    add('script', {src: 'https://%1/script.js'});
    add('iframe', {src: 'http://%1/frame'});
    add('link', {rel: 'stylesheet', href: 'http://%1/style.css'});
    fetch('http://%1/fetch').catch(() => {});
    const xhr = new XMLHttpRequest(); xhr.open('GET', 'http://%1/xhr'); xhr.send();
    new WebSocket('ws://%1/socket');
    navigator.sendBeacon('http://%1/beacon', 'x');
    fetch('file:///etc/hostname').catch(() => {});
    JSON.stringify({popup: window.open('http://%1/popup') === null}))")
                               .arg(origin);
  EXPECT_EQ(evaluate(page, attempts).toString(), R"({"popup":true})");
  // If this navigation were let through, the page would be gone; the last check of location.href
  // shows that it stayed.
  evaluate(page, QString("location.href = 'http://%1/away'").arg(origin));

  // Frames and the popup are refused as navigation, before any request is made.
  const QStringList expected = {"/image", "/script.js", "/style.css", "/fetch", "/xhr", "/socket", "/beacon"};
  const auto allBlocked = [&] {
    const QString blocked = page.blockedUrls().join(' ');
    // The scheme is left out of the comparison, so one rule fits the http, https and ws requests
    // alike.
    return std::all_of(expected.begin(), expected.end(), [&](const QString& path) { return blocked.contains(origin + path); });
  };
  EXPECT_TRUE(waitFor(allBlocked, kWaitMs)) << page.blockedUrls().join(' ').toStdString();
  // Whatever slipped past would have connected by now.
  waitFor([] { return false; }, 300);
  // The test takes no connection off the server's queue, so one that got through during the wait
  // would still be pending here.
  EXPECT_FALSE(server.hasPendingConnections());
  EXPECT_FALSE(page.blockedUrls().join(' ').contains("/frame"));
  EXPECT_EQ(evaluate(page, "location.href").toString(), "kestrum://page.kestrum.test/index.html");
}

}  // namespace
}  // namespace kestrum
