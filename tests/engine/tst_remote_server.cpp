// The remote server's settings: its API key in a real desktop secret store
// (gnome-keyring in a private D-Bus session) or in memory where none runs,
// and its model list from a loopback server of ours (the real key-protected
// llama-server is in the application's server-engine test).
#include "common/fake_http_server.h"
#include "common/test_support.h"
#include "engine/remote_server.h"
#include "platform/child_process.h"
#include "platform/secret_store.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString kService = QStringLiteral("QuorvaneTest");
const QString kAccount = QStringLiteral("remoteServerAPIKey");
const char *kKeyringChild = "QUORVANE_TEST_IN_KEYRING_SESSION";

struct Fetched {
    QStringList ids;
    QString error;
};

Fetched fetchModels(const QString &base, const QString &key, int timeLimitMs = 10000)
{
    RemoteModelList list;
    list.setTimeLimitMs(timeLimitMs);
    QSignalSpy spy(&list, &RemoteModelList::finished);
    list.fetch(base, key);
    if (!spy.wait(timeLimitMs + 5000))
        return {{}, QStringLiteral("<no finished()>")};
    return {spy.at(0).at(0).toStringList(), spy.at(0).at(1).toString()};
}

// Waits for the store to answer everything it was asked.
bool settle(SecretStore &store) { return waitUntil([&] { return !store.isBusy(); }, 20000); }

QString freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QString::number(probe.serverPort()); // closed again: nothing listens there
}

} // namespace

class TestRemoteServer : public QObject {
    Q_OBJECT

private slots:
    void modelList_data();
    void modelList();
    void keyInSecretStore();
    void keyInMemoryWithoutSecretStore();
};

void TestRemoteServer::modelList_data()
{
    QTest::addColumn<QString>("base");      // %1: the port of the loopback server
    QTest::addColumn<QByteArray>("answer"); // empty: never answers
    QTest::addColumn<QString>("expected");  // ids joined by ",", or a fragment of the error

    const QByteArray json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    QTest::newRow("OpenAI-style base behind a proxy path")
        << " http://127.0.0.1:%1/llm/v1/ " << json + R"({"object":"list","data":[{"id":"a"},{"id":"b"}]})" << "a,b";
    QTest::newRow("no scheme") << "127.0.0.1:%1" << json << "must start with http:// or https://";
    QTest::newRow("key in the address") << "http://me:sk-1@127.0.0.1:%1" << json << "Put the API key in its own field";
    QTest::newRow("refused") << "http://127.0.0.1:" + freePort() << QByteArray() << "refused the connection";
    QTest::newRow("forbidden") << "http://127.0.0.1:%1" << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                               << "did not accept the API key (HTTP 403)";
    QTest::newRow("wrong path") << "http://127.0.0.1:%1/api"
                                << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                << "has no /api/v1/models (HTTP 404)";
    QTest::newRow("server failure with its reason")
        << "http://127.0.0.1:%1"
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n{\"error\":{\"message\":\"out of memory\"}}")
        << "failed (HTTP 500: out of memory)";
    QTest::newRow("cut off") << "http://127.0.0.1:%1" << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{\"data\"")
                             << "broke off";
    QTest::newRow("not JSON") << "http://127.0.0.1:%1" << json + "<html>hello</html>" << "is not JSON";
    QTest::newRow("no data list") << "http://127.0.0.1:%1" << json + R"({"models":[]})" << "has no \"data\" list";
    QTest::newRow("no models") << "http://127.0.0.1:%1" << json + R"({"data":[]})" << "offers no models";
    QTest::newRow("silence") << "http://127.0.0.1:%1" << QByteArray() << "did not answer within 1 second.";
    QTest::newRow("self-signed certificate") << "https://127.0.0.1:%1" << json + R"({"data":[{"id":"a"}]})" << "self-signed";
}

void TestRemoteServer::modelList()
{
    QFETCH(QString, base);
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);

    // a whole answer, then the connection closes; nothing at all for silence
    FakeHttpServer server(base.startsWith(QLatin1String("https")) ? QList<QByteArray>{"<tls>"}
                          : answer.isEmpty()                       ? QList<QByteArray>{}
                                                                   : QList<QByteArray>{answer, "<end>"});
    const QString url = base.contains(QLatin1String("%1")) ? base.arg(server.port()) : base;
    const Fetched got = fetchModels(url, QStringLiteral("sk-1"), answer.isEmpty() ? 1000 : 10000);
    QVERIFY2((got.error.isEmpty() ? got.ids.join(QLatin1Char(',')) : got.error).contains(expected), qPrintable(got.error));
    if (got.error.isEmpty())
        QVERIFY2(server.request.startsWith("GET /llm/v1/models ")
                     && server.request.contains("\r\nAuthorization: Bearer sk-1\r\n"),
                 server.request.constData());
}

// Runs itself again inside a private D-Bus session holding a gnome-keyring
// unlocked for it, with a temporary home, so the user's own keyring is never
// touched; that second run does the checks.
void TestRemoteServer::keyInSecretStore()
{
    if (!qEnvironmentVariableIsSet(kKeyringChild)) {
        for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     qPrintable(QString::fromLatin1(tool) + " is missing: run scripts/install-deps.sh"));
        TempHome home;
        ChildProcess child(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
                           {"--", "sh", "-c",
                            "printf quorvane | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                            " && exec \"$0\" keyInSecretStore",
                            QCoreApplication::applicationFilePath()});
        child.setEnvironment(QProcessEnvironment::systemEnvironment().toStringList()
                             << QString::fromLatin1(kKeyringChild) + QStringLiteral("=1"));
        child.setStandardError(ChildProcess::StreamMode::Merged);
        QVERIFY(child.start());
        QVERIFY(child.waitForExit(120000) && child.waitForReadEnd(5000));
        const QByteArray output = child.takeBuffered(ChildProcess::Channel::StandardOutput);
        QVERIFY2(child.exitReason() == ChildProcess::ExitReason::Exit && child.exitStatus() == 0
                     && output.contains("PASS   : TestRemoteServer::keyInSecretStore()"),
                 output.constData());
        return;
    }

    const auto storedKey = [] {
        SecretStore store(kService, kAccount);
        store.load();
        return settle(store) && store.isLoaded() && !store.isMemoryOnly() ? store.secret() : QStringLiteral("<failed>");
    };
    SecretStore store(kService, kAccount);
    QSignalSpy saved(&store, &SecretStore::saved);
    store.setSecret(QStringLiteral("sk-one"));
    QVERIFY(settle(store));
    QVERIFY2(saved.value(0).value(0).toBool() && !store.isMemoryOnly(), qPrintable(store.lastError()));
    QCOMPARE(storedKey(), QStringLiteral("sk-one"));

    // a key set while the stored one is still being read wins over it
    store.load();
    store.setSecret(QStringLiteral("sk-two"));
    QVERIFY(settle(store));
    QCOMPARE(store.secret(), QStringLiteral("sk-two"));
    QCOMPARE(storedKey(), QStringLiteral("sk-two"));

    store.clear();
    QVERIFY(settle(store));
    QCOMPARE(storedKey(), QString());
}

void TestRemoteServer::keyInMemoryWithoutSecretStore()
{
    TempHome home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home.home()) + "/no-bus");
    SecretStore store(kService, kAccount);
    QSignalSpy saved(&store, &SecretStore::saved);
    store.load();
    QVERIFY(settle(store));
    QVERIFY(store.isLoaded() && store.isMemoryOnly() && !store.hasSecret());
    store.setSecret(QStringLiteral("sk-memory-only"));
    QVERIFY(settle(store));
    QCOMPARE(saved.value(0).value(0).toBool(), false);
    QVERIFY(store.isMemoryOnly());
    QCOMPARE(store.secret(), QStringLiteral("sk-memory-only"));
    for (QDirIterator it(home.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        QVERIFY(!readFileBytes(it.next()).contains("sk-memory-only"));
}

QTEST_GUILESS_MAIN(TestRemoteServer)
#include "tst_remote_server.moc"
