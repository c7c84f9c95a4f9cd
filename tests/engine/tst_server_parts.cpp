// The parts of the server engines: the event reader, the streaming HTTP
// client against a loopback server of ours (faults on demand) and the real
// llama-server; the remote server's model list and its API key in a real
// desktop secret store. Their use in replies is the chat-turn test's.
#include "common/fake_http_server.h"
#include "common/test_support.h"
#include "engine/llama_server.h"
#include "engine/remote_server.h"
#include "engine/server_events.h"
#include "engine/server_http.h"
#include "platform/child_process.h"
#include "platform/secret_store.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ServerEvent)
Q_DECLARE_METATYPE(ServerApi)
Q_DECLARE_METATYPE(ReplyPiece::Kind)
Q_DECLARE_METATYPE(FinishReason)
Q_DECLARE_METATYPE(HttpOutcome)

namespace {

const QString kTiny = QStringLiteral(TINY_GGUF);
const QString kBinFolder = QFileInfo(QStringLiteral(QUORVANE_LLAMA_SERVER)).absolutePath();

bool processExists(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

// One streamed request run on a thread of its own while this thread keeps
// the event loop going, read the way an engine reads it.
struct Streamed {
    HttpResult result;
    QString text;
    QList<ReplyPiece> ends; // the pieces that ended the reply
    std::atomic<bool> done{false};
};

std::shared_ptr<Streamed> stream(ServerHttp &http, const ServerHttp::Request &request, ServerApi api,
                                 const QByteArray &body)
{
    auto out = std::make_shared<Streamed>();
    std::thread worker([&http, request, api, body, out] {
        ServerEventReader reader;
        out->result = http.post(request, body, [&](const QByteArray &bytes) {
            for (const ServerEvent &event : reader.feed(bytes)) {
                const ReplyPiece piece = decodeReplyEvent(api, event);
                out->text += piece.text;
                if (piece.endsReply())
                    out->ends << piece;
                if (piece.kind == ReplyPiece::Kind::Error || piece.kind == ReplyPiece::Kind::Invalid)
                    return false;
            }
            return true;
        });
        out->done = true;
    });
    waitUntil([&] { return out->done.load(); }, 120000);
    worker.join();
    return out;
}

ServerHttp::Request at(const QUrl &url, const QByteArray &key = QByteArray())
{
    ServerHttp::Request request;
    request.url = url;
    request.apiKey = key;
    request.stop = std::make_shared<RequestStop>();
    return request;
}

const QString kService = QStringLiteral("QuorvaneTest");
const QString kAccount = QStringLiteral("remoteServerAPIKey");
const char *kKeyringChild = "QUORVANE_TEST_IN_KEYRING_SESSION";

// Waits for the store to answer everything it was asked.
bool settle(SecretStore &store) { return waitUntil([&] { return !store.isBusy(); }, 20000); }

} // namespace

class TestServerParts : public QObject {
    Q_OBJECT

private slots:
    void serverEvents_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<ServerEvent>>("events");
        QTest::addColumn<bool>("partial");
        QTest::newRow("line feeds, [DONE]") << QByteArray("data: {\"a\":1}\n\ndata: [DONE]\n\n")
                                            << QList<ServerEvent>{{"{\"a\":1}", {}}, {"[DONE]", {}}} << false;
        QTest::newRow("CR LF") << QByteArray("data: x\r\ndata: y\r\n\r\ndata: z\r\n\r\n")
                               << QList<ServerEvent>{{"x\ny", {}}, {"z", {}}} << false;
        QTest::newRow("CR alone") << QByteArray("data: x\r\rdata: y\r\r") << QList<ServerEvent>{{"x", {}}, {"y", {}}}
                                  << false;
        QTest::newRow("comments, names, lines joined")
            << QByteArray(": ping\n\nid: 7\nevent: error\ndata: a\ndata:b\n\n:\n\n")
            << QList<ServerEvent>{{"a\nb", "error"}} << false;
        QTest::newRow("UTF-8 kept whole, BOM dropped")
            << QByteArray("\xEF\xBB\xBF" "data: {\"content\":\"caf\xC3\xA9 \xE4\xB8\xAD\"}\n\n")
            << QList<ServerEvent>{{"{\"content\":\"caf\xC3\xA9 \xE4\xB8\xAD\"}", {}}} << false;
        QTest::newRow("unfinished event") << QByteArray("data: x\n\ndata: y\n") << QList<ServerEvent>{{"x", {}}} << true;
    }

    // (That cutting the bytes anywhere changes nothing is the fuzz target's.)
    void serverEvents()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<ServerEvent>, events);
        QFETCH(bool, partial);
        ServerEventReader reader;
        QCOMPARE(reader.feed(bytes), events);
        QCOMPARE(reader.hasPartialEvent(), partial);
    }

    void eventsDecodeIntoReplyPieces_data()
    {
        QTest::addColumn<ServerApi>("api");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<ReplyPiece::Kind>("kind");
        QTest::addColumn<QString>("textOrMessage");
        QTest::addColumn<FinishReason>("finish");
        QTest::addColumn<qint64>("tokens"); // generated; -1: not said
        const auto llama = ServerApi::LlamaCompletion, openai = ServerApi::OpenAICompletions;
        using K = ReplyPiece::Kind;
        QTest::newRow("llama last, timings")
            << llama << QByteArray("{\"content\":\"\",\"stop\":true,\"stop_type\":\"limit\",\"timings\":{\"prompt_n\":1,"
                                   "\"cache_n\":6,\"predicted_n\":2,\"predicted_per_second\":268.6}}")
            << K::Text << QString() << FinishReason::Limit << qint64(2);
        QTest::newRow("openai last, usage")
            << openai << QByteArray("{\"choices\":[{\"text\":\"!\",\"finish_reason\":\"stop\"}],\"usage\":{\"completion_tokens\":3}}")
            << K::Text << QStringLiteral("!") << FinishReason::EndOfText << qint64(3);
        QTest::newRow("count past 64 bits: not said")
            << openai << QByteArray("{\"choices\":[{\"text\":\"!\",\"finish_reason\":\"stop\"}],\"usage\":{\"completion_tokens\":1e30}}")
            << K::Text << QStringLiteral("!") << FinishReason::EndOfText << qint64(-1);
        QTest::newRow("error string") << openai << QByteArray("{\"error\":\"model not loaded\"}") << K::Error
                                      << QStringLiteral("model not loaded") << FinishReason::None << qint64(-1);
        QTest::newRow("JSON, not an object") << openai << QByteArray("[1]") << K::Invalid
                                             << QStringLiteral("The server sent an event that is not JSON: [1]")
                                             << FinishReason::None << qint64(-1);
    }

    void eventsDecodeIntoReplyPieces()
    {
        QFETCH(ServerApi, api);
        QFETCH(QByteArray, data);
        QFETCH(ReplyPiece::Kind, kind);
        QFETCH(QString, textOrMessage);
        QFETCH(FinishReason, finish);
        QFETCH(qint64, tokens);
        const ReplyPiece piece = decodeReplyEvent(api, ServerEvent{data, {}});
        QCOMPARE(piece.kind, kind);
        QCOMPARE(kind == ReplyPiece::Kind::Text ? piece.text : piece.message, textOrMessage);
        QCOMPARE(piece.finish, finish);
        QCOMPARE(piece.figures.generatedTokens.value_or(-1), tokens);
    }

    void faultsOfAServerEachGetTheirOutcome_data()
    {
        QTest::addColumn<QList<QByteArray>>("script");
        QTest::addColumn<HttpOutcome>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // a part of the first ending piece's message, else of the result's
        using S = FakeHttpServer;
        const QByteArray hi = S::chunk("data: {\"content\":\"Hi\"}\n\n");
        const QByteArray error = S::chunk("data: {\"error\":{\"code\":500,\"message\":\"no memory\"}}\n\n");
        QTest::newRow("error event") << QList<QByteArray>{S::kStreamHead, hi, error}
            << HttpOutcome::EndedByReader << QStringLiteral("Hi") << QStringLiteral("no memory");
        QTest::newRow("404 without JSON") << QList<QByteArray>{S::answer("404 Not Found", "nothing here")}
                                          << HttpOutcome::NotFound << QString() << QStringLiteral("HTTP 404 Not Found");
        QTest::newRow("refused") << QList<QByteArray>{"<refuse>"} << HttpOutcome::ConnectionRefused << QString()
                                 << QStringLiteral("refused");
        QTest::newRow("untrusted certificate") << QList<QByteArray>{"<tls>"} << HttpOutcome::Certificate << QString()
                                               << QStringLiteral("self-signed");
    }

    void faultsOfAServerEachGetTheirOutcome()
    {
        QFETCH(QList<QByteArray>, script);
        QFETCH(HttpOutcome, outcome);
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto fake = std::make_unique<FakeHttpServer>(script);
        const QString scheme = script.first() == "<tls>" ? QStringLiteral("https") : QStringLiteral("http");
        auto request = at(QUrl(QStringLiteral("%1://127.0.0.1:%2/completion").arg(scheme).arg(fake->port())), "test-key");
        request.silenceLimit = 500ms;
        if (script.first() == "<refuse>")
            fake.reset();
        ServerHttp http;
        const auto got = stream(http, request, ServerApi::LlamaCompletion, replyRequestBody(ServerApi::LlamaCompletion, QStringLiteral("Hi")));
        QCOMPARE(got->result.outcome, outcome);
        QCOMPARE(got->text, text);
        const QString said = got->ends.isEmpty() ? got->result.message : got->ends.first().message;
        QVERIFY2(said.contains(message, Qt::CaseInsensitive), qPrintable(said));
        if (fake && scheme == QLatin1String("http"))
            QVERIFY(fake->request.startsWith("POST /completion") && fake->request.contains("Bearer test-key"));
    }

    // The real server streams and reuses its cache, keeps its key out of
    // command lines and files, and ends with its object. What the
    // application-level test cannot see: the reason a start failed, as the
    // server gave it, and the two failures before any output.
    void realServer()
    {
        TempHome home;
        qint64 pid = -1;
        {
            LlamaServer server(kBinFolder);
            server.start(kTiny);
            LlamaServerLease lease = server.acquire(kTiny);
            QVERIFY2(lease.isReady(), qPrintable(lease.error));
            pid = server.processId();
            QVERIFY(!readFileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(lease.apiKey));
            QCOMPARE(folderEntries(home.runtimeDir()), QStringList());
            ServerHttp http;
            const QByteArray body = replyRequestBody(ServerApi::LlamaCompletion, QStringLiteral("User: Hello there\nAssistant:"));
            const QUrl url(lease.baseUrl.toString() + QStringLiteral("/completion"));
            std::shared_ptr<Streamed> got;
            for (int run = 0; run < 2; ++run)
                got = stream(http, at(url, lease.apiKey), ServerApi::LlamaCompletion, body);
            QCOMPARE(got->result.outcome, HttpOutcome::Complete);
            QCOMPARE(got->ends.size(), 1);
            QVERIFY(got->ends.first().isFinal && got->ends.first().figures.generatedTokens.value_or(0) > 0);
            QVERIFY(got->ends.first().figures.cachedTokens.value_or(0) > 0); // the second run: cache_prompt at work
        }
        QVERIFY(!processExists(pid));
        QCOMPARE(processesWith(home.runtimeDir().toUtf8()), 0);

        LlamaServer server(kBinFolder);
        const QString bad = home.writeFile(QStringLiteral("bad.gguf"), "GGUF but not a model");
        const QString error = server.acquire(bad).error;
        QVERIFY2(error.contains(QStringLiteral("failed to load model"))
                     && !error.contains(QRegularExpression(QStringLiteral("\\d\\.\\d+ [IE] "))),
                 qPrintable(error));
        QCOMPARE(server.state(), LlamaServerState::Failed);
        QCOMPARE(processesWith(home.runtimeDir().toUtf8()), 0);
        LlamaServer slow(kBinFolder, {.loadLimit = 1ms});
        QVERIFY(slow.acquire(kTiny).error.startsWith(QStringLiteral("llama-server did not finish loading the model")));
        LlamaServer missing(home.home());
        QCOMPARE(missing.acquire(kTiny).error, home.home() + QStringLiteral("/llama-server: No such file or directory"));
    }

    void modelList_data()
    {
        QTest::addColumn<QString>("base");      // %1: the port of the loopback server
        QTest::addColumn<QByteArray>("answer"); // empty: never answers
        QTest::addColumn<QString>("expected");  // ids joined by ",", or a fragment of the error

        QTcpServer probe; // closed again at once: nothing listens on its port
        probe.listen(QHostAddress::LocalHost);
        const QString freePort = QString::number(probe.serverPort());
        probe.close();
        const QByteArray json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        QTest::newRow("OpenAI-style base behind a proxy path")
            << " http://127.0.0.1:%1/llm/v1/ " << json + R"({"object":"list","data":[{"id":"a"},{"id":"b"}]})" << "a,b";
        QTest::newRow("key in the address") << "http://me:sk-1@127.0.0.1:%1" << json << "Put the API key in its own field";
        QTest::newRow("refused") << "http://127.0.0.1:" + freePort << QByteArray() << "refused the connection";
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

    void modelList()
    {
        QFETCH(QString, base);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);

        // a whole answer, then the connection closes; nothing at all for silence
        FakeHttpServer server(base.startsWith(QLatin1String("https")) ? QList<QByteArray>{"<tls>"}
                              : answer.isEmpty()                       ? QList<QByteArray>{}
                                                                       : QList<QByteArray>{answer, "<end>"});
        const QString url = base.contains(QLatin1String("%1")) ? base.arg(server.port()) : base;
        RemoteModelList list;
        list.setTimeLimitMs(answer.isEmpty() ? 1000 : 10000);
        QSignalSpy finished(&list, &RemoteModelList::finished);
        list.fetch(url, QStringLiteral("sk-1"));
        QVERIFY(finished.wait(15000));
        const QString error = finished.at(0).at(1).toString();
        const QString ids = finished.at(0).at(0).toStringList().join(u',');
        QVERIFY2((error.isEmpty() ? ids : error).contains(expected), qPrintable(error));
        if (error.isEmpty())
            QVERIFY2(server.request.startsWith("GET /llm/v1/models ")
                         && server.request.contains("\r\nAuthorization: Bearer sk-1\r\n"),
                     server.request.constData());
    }

    // The key in a real desktop secret store: the test runs itself again inside
    // a private D-Bus session holding a gnome-keyring unlocked for it, with a
    // temporary home, so the user's own keyring is never touched.
    void apiKeyInAKeyring()
    {
        if (!qEnvironmentVariableIsSet(kKeyringChild)) {
            TempHome home;
            ChildProcess child(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
                               {"--", "sh", "-c",
                                "printf quorvane | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                " && exec \"$0\" apiKeyInAKeyring",
                                QCoreApplication::applicationFilePath()});
            child.setEnvironment(QProcessEnvironment::systemEnvironment().toStringList()
                                 << QString::fromLatin1(kKeyringChild) + QStringLiteral("=1"));
            child.setStandardError(ChildProcess::StreamMode::Merged);
            QVERIFY(child.start());
            QVERIFY(child.waitForExit(120000) && child.waitForReadEnd(5000));
            const QByteArray output = child.takeBuffered(ChildProcess::Channel::StandardOutput);
            QVERIFY2(child.exitReason() == ChildProcess::ExitReason::Exit && child.exitStatus() == 0
                         && output.contains("PASS   : TestServerParts::apiKeyInAKeyring()"),
                     output.constData());
            return;
        }
        const auto storedKey = [] {
            SecretStore store(kService, kAccount);
            store.load();
            return settle(store) && store.isLoaded() && !store.isMemoryOnly() ? store.secret() : QStringLiteral("<failed>");
        };
        SecretStore store(kService, kAccount);
        store.setSecret(QStringLiteral("sk-one"));
        QVERIFY2(settle(store) && !store.isMemoryOnly(), qPrintable(store.lastError()));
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
};

QTEST_GUILESS_MAIN(TestServerParts)
#include "tst_server_parts.moc"
