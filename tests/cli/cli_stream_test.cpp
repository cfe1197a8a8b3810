// cloudwend-cli stream, record --out FILE.mcap and convert against the virtual lidar on a
// pty, with WebSocket clients of our own: the handshake, the channels, LaserScans that show
// the virtual room, unsubscribing, many clients, a stalled client, bad client messages,
// SIGINT; the MCAP files read back with our reader, including after a full disk.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <cmath>
#include <memory>

#include "stream/mcap_reader.h"
#include "strict_sim.h"
#include "temp_files.h"
#include "virtual_lidar.h"

namespace {
// Exercises live streaming, recording and conversion by running the program against a simulated
// lidar in a room of known size. StreamProcess starts the server and learns its address, Client
// subscribes and collects decoded frames, and the recording tests read their files back through
// readBack and checkScans. Live and recorded scans are judged by the same measure, the wall
// distances at known bearings found by rangeAt. The simulator must be up before the program
// starts, and the waits for process output and WebSocket messages depend on a running Qt event
// loop.
constexpr double kPi = 3.141592653589793;
// Four different distances, so a scan that is mirrored or turned by a quarter cannot pass the
// range checks.
constexpr double kFrontMm = 1800, kLeftMm = 3000, kBackMm = 4000, kRightMm = 1200;

lidarsim::SimConfig room()
{
    lidarsim::SimConfig c;
    c.scene.frontWallMm = kFrontMm;
    c.scene.leftWallMm = kLeftMm;
    c.scene.backWallMm = kBackMm;
    c.scene.rightWallMm = kRightMm;
    // Without pillars nothing stands between the lidar and the walls at the bearings the tests
    // look at.
    c.scene.pillars.clear();
    return testing_support::simConfig(c);
}

// cloudwend-cli stream as a child process; the URL is its first line on stdout.
class StreamProcess {
public:
    // Returns once the server has printed its first line, so callers can connect right away. The
    // wait also ends when the process exits, which keeps a failed start from costing the full 20
    // seconds.
    explicit StreamProcess(const QStringList& args)
    {
        process.setProgram(QStringLiteral(CLOUDWEND_CLI));
        process.setArguments(QStringList{QStringLiteral("stream")} + args);
        process.start();
        QByteArray out;
        (void)QTest::qWaitFor([&] {
            out += process.readAllStandardOutput();
            return out.contains('\n') || process.state() == QProcess::NotRunning;
        }, 20000);
        url = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    }
    // Asks the server to terminate and gives it ten seconds, so a test that returns early on a
    // failed assertion still stops its child process.
    ~StreamProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
    }
    quint16 port() const { return static_cast<quint16>(url.section(QLatin1Char(':'), -1).toUInt()); }
    QProcess process;
    QString url;
};

// One binary message after decoding: opcode, subscription id and time from its header, then the
// JSON body.
struct Frame {
    uint8_t opcode = 0;
    uint32_t subscription = 0;
    uint64_t timeNs = 0;
    QJsonObject payload;
};

// The signal handlers capture this, so a Client has to stay at one address for its whole life; the
// test with eight of them therefore holds them by pointer.
class Client {
public:
    explicit Client(const QString& url)
    {
        QObject::connect(&ws, &QWebSocket::textMessageReceived,
                         [this](const QString& t) { texts.append(QJsonDocument::fromJson(t.toUtf8()).object()); });
        QObject::connect(&ws, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) {
            Frame f;
            // The header takes 1 + 4 + 8 = 13 bytes. A shorter message has no complete header and
            // is ignored.
            if (b.size() < 13) return;
            f.opcode = static_cast<uint8_t>(b[0]);
            // The id is little endian: the bytes 07 00 00 00 give 7. The cast to uint8_t comes
            // first, because a signed char from 0x80 up would otherwise spread its sign over the
            // higher bytes.
            for (int i = 0; i < 4; ++i) f.subscription |= static_cast<uint32_t>(static_cast<uint8_t>(b[1 + i])) << (8 * i);
            for (int i = 0; i < 8; ++i) f.timeNs |= static_cast<uint64_t>(static_cast<uint8_t>(b[5 + i])) << (8 * i);
            f.payload = QJsonDocument::fromJson(b.mid(13)).object();
            frames.append(f);
        });
        QObject::connect(&ws, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = ws.closeCode();
        });
        QNetworkRequest request{QUrl(url)};
        // The subprotocol is part of the opening request, so the header has to be set before open
        // is called.
        request.setRawHeader("Sec-WebSocket-Protocol", "foxglove.websocket.v1");
        ws.open(request);
    }
    // The server sends two texts on its own, serverInfo and then advertise. Channel ids should be
    // used only after the second has arrived.
    bool waitAdvertised() { return QTest::qWaitFor([this] { return texts.size() >= 2; }, 10000); }
    void send(const QByteArray& text) { ws.sendTextMessage(QString::fromUtf8(text)); }
    // The client picks id, while channel comes from the server. Data frames carry the id, not the
    // channel, which is why the tests count frames by id.
    void subscribe(uint32_t id, uint32_t channel)
    {
        send(QStringLiteral(R"({"op":"subscribe","subscriptions":[{"id":%1,"channelId":%2}]})").arg(id).arg(channel).toUtf8());
    }
    int framesFor(uint32_t subscription) const
    {
        int n = 0;
        for (const Frame& f : frames) n += f.subscription == subscription;
        return n;
    }
    // Picks out the server's status messages, by which it reports the requests it rejects.
    QList<QJsonObject> statuses() const
    {
        QList<QJsonObject> s;
        for (const QJsonObject& t : texts)
            if (t["op"].toString() == QLatin1String("status")) s.append(t);
        return s;
    }
    QWebSocket ws;
    QList<QJsonObject> texts;
    QList<Frame> frames;
    bool closed = false;
    // Starts as the normal code, so it says something only once closed is true.
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// Range of the bin nearest a bearing of a LaserScan message.
double rangeAt(const QJsonObject& scan, double bearing)
{
    const QJsonArray ranges = scan["ranges"].toArray();
    const int n = ranges.size();
    const double start = scan["start_angle"].toDouble(), end = scan["end_angle"].toDouble();
    // n values span n - 1 steps, since both the start and the end angle belong to a bin.
    const double step = (end - start) / (n - 1);
    const int bin = static_cast<int>(std::lround((bearing - start) / step));
    // Wraps a bin outside the array back into the circle. With 400 ranges, a start of 0 and a step
    // of 2*pi/400, the bearing -pi/2 gives bin -100, and (-100 % 400 + 400) % 400 is 300.
    return ranges[((bin % n) + n) % n].toDouble();
}

// Uses the system clock, because the scans' stamps are compared with it as wall-clock time.
uint64_t nowNs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

class StreamAgainstSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testing_support::tempDir("cli-stream");
        sim = std::make_unique<lidarsim::VirtualLidar>(room());
        std::string error;
        ASSERT_TRUE(sim->startPty(dir + "/lidar", &error)) << error;
    }
    // The order matters: one test replaces the model by its index 3. Port 0 lets the system choose
    // a free port, so servers of different tests do not collide.
    QStringList deviceArgs() const
    {
        return {QStringLiteral("--port"), QString::fromStdString(dir + "/lidar"), QStringLiteral("--model"),
                QStringLiteral("K7"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    }
    std::string dir;
    std::unique_ptr<lidarsim::VirtualLidar> sim;
};
}  // namespace

TEST_F(StreamAgainstSim, HandshakeNamesTheSubprotocolAndAdvertisesTheChannels)
{
    StreamProcess server(deviceArgs() << QStringLiteral("--seconds") << QStringLiteral("30"));
    ASSERT_TRUE(server.url.startsWith(QLatin1String("ws://127.0.0.1:"))) << server.url.toStdString();

    // A plain socket shows the answer's header lines as they were sent, which QWebSocket would
    // hide.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n\r\n");
    QByteArray answer;
    (void)QTest::qWaitFor([&] {
        answer += raw.readAll();
        return answer.contains("\r\n\r\n");
    }, 5000);
    // Keeps the \r\n of the last header line, so the searches below, which include the line end,
    // also match a header in last place.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 101")) << head.toStdString();
    EXPECT_TRUE(head.contains("Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n")) << head.toStdString();
    // The accept value is computed from the request's key by a fixed rule, so a constant key must
    // give this constant answer.
    EXPECT_TRUE(head.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n")) << head.toStdString();

    Client c(server.url);
    ASSERT_TRUE(c.waitAdvertised());
    EXPECT_EQ(c.texts[0]["op"].toString(), QStringLiteral("serverInfo"));
    ASSERT_EQ(c.texts[1]["op"].toString(), QStringLiteral("advertise"));
    const QJsonArray channels = c.texts[1]["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels[0].toObject()["topic"].toString(), QStringLiteral("/scan"));
    EXPECT_EQ(channels[0].toObject()["schemaName"].toString(), QStringLiteral("foxglove.LaserScan"));
    EXPECT_EQ(channels[1].toObject()["topic"].toString(), QStringLiteral("/lidar/status"));
}

TEST_F(StreamAgainstSim, LaserScansShowTheRoomAndStopAfterUnsubscribe)
{
    StreamProcess server(deviceArgs() << QStringLiteral("--seconds") << QStringLiteral("30"));
    Client c(server.url);
    ASSERT_TRUE(c.waitAdvertised());
    c.subscribe(7, 1);
    c.subscribe(8, 2);
    // A motor that spins up from rest turns slower at first: the revolutions stamped a spin-up
    // after the first are at speed (all of them for a lidar without a spin-up).
    const lidarsim::SimConfig unit = sim->config();
    // A spin-up of 2000 ms gives 2300 ms, or 2300000000 ns, including 300 ms of margin. Without a
    // spin-up it is 0, and every revolution counts.
    const uint64_t rampNs = unit.spinUpMs > 0 ? (unit.spinUpMs + 300) * 1000000ull : 0;
    uint64_t firstNs = 0;
    auto atSpeed = [&](const Frame& f) {
        // The first frame asked about sets the reference time. The wait below asks for
        // subscription 7 first, so this is the first scan's stamp.
        if (firstNs == 0) firstNs = f.timeNs;
        return f.timeNs >= firstNs + rampNs;
    };
    auto atSpeedFor = [&](uint32_t subscription) {
        int n = 0;
        for (const Frame& f : c.frames)
            if (f.subscription == subscription && atSpeed(f)) ++n;
        return n;
    };
    // The spin-up is added to the time limit, as no revolution counts during it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return atSpeedFor(7) >= 5 && atSpeedFor(8) >= 1; }, 15000 + unit.spinUpMs))
        << c.framesFor(7) << " scans";
    // The number of points in a revolution varies with the motor's speed. A tolerance of 0.02, for
    // example, would allow 8 points more or less than 400.
    const int slack = static_cast<int>(std::ceil(400 * testing_support::frequencyTolerance(unit)));
    for (const Frame& f : c.frames) {
        ASSERT_EQ(f.opcode, 1);
        // Status frames have a different payload, and a slow revolution holds more points than the
        // 400 expected below.
        if (f.subscription != 7 || !atSpeed(f)) continue;
        const QJsonObject scan = f.payload;
        EXPECT_EQ(scan["frame_id"].toString(), QStringLiteral("lidar"));
        EXPECT_NEAR(scan["ranges"].toArray().size(), 400, slack);  // 4K samples/s at 10 Hz: one bin per point
        EXPECT_NEAR(rangeAt(scan, 0), kFrontMm / 1000, 0.03);          // the wall straight ahead
        EXPECT_NEAR(rangeAt(scan, -kPi / 2), kRightMm / 1000, 0.03);  // to the right: negative bearing
        EXPECT_NEAR(rangeAt(scan, kPi / 2), kLeftMm / 1000, 0.03);
        EXPECT_NEAR(rangeAt(scan, kPi), kBackMm / 1000, 0.03);
        // Message Data carries the revolution's stamp, which is the scan's timestamp.
        const uint64_t stamp = static_cast<uint64_t>(scan["timestamp"].toObject()["sec"].toDouble()) * 1000000000ull +
                               static_cast<uint64_t>(scan["timestamp"].toObject()["nsec"].toDouble());
        // Compared exactly, with the integer parts kept separate: sec times 1000000000 plus nsec
        // must give the header's value to the nanosecond.
        EXPECT_EQ(f.timeNs, stamp);
        // The unsigned difference is read as a signed number, so a stamp slightly ahead of this
        // clock gives a small distance and not a huge one.
        EXPECT_LT(std::llabs(static_cast<long long>(nowNs() - stamp)), 60LL * 1000000000LL);
    }
    const Frame* status = nullptr;
    for (const Frame& f : c.frames)
        if (f.subscription == 8 && atSpeed(f)) status = &f;
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->payload["model"].toString(), QStringLiteral("K7"));
    EXPECT_EQ(status->payload["health"].toString(), QStringLiteral("good"));
    EXPECT_GT(status->payload["driver"].toObject()["points"].toDouble(), 0);
    EXPECT_NEAR(status->payload["scan_frequency_hz"].toDouble(), 10.0, 0.5);

    c.send(R"({"op":"unsubscribe","subscriptionIds":[7]})");
    QTest::qWait(400);  // frames already on their way
    const int before = c.framesFor(7);
    QTest::qWait(1500);
    // At 10 revolutions a second, an active subscription would have added about 15 frames in the
    // 1.5 seconds before this check.
    EXPECT_EQ(c.framesFor(7), before);
    // None of the valid requests above may have caused a status message.
    EXPECT_TRUE(c.statuses().isEmpty());
}

TEST_F(StreamAgainstSim, EightClientsWithTheirOwnSubscriptions)
{
    StreamProcess server(deviceArgs() << QStringLiteral("--seconds") << QStringLiteral("30"));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(server.url));
    for (auto& c : clients) ASSERT_TRUE(c->waitAdvertised());
    // Each client gets ids of its own: client 3 uses 103 for scans and 203 for status, client 4
    // only 104. A frame sent to the wrong client is then recognisable by its id.
    for (int i = 0; i < 8; ++i) {
        clients[i]->subscribe(100 + i, 1);
        if (i % 2) clients[i]->subscribe(200 + i, 2);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto& c : clients)
            if (c->frames.size() < 10) return false;
        return true;
    }, 20000));
    for (int i = 0; i < 8; ++i) {
        for (const Frame& f : clients[i]->frames) {
            const bool mine = f.subscription == static_cast<uint32_t>(100 + i) ||
                              (i % 2 && f.subscription == static_cast<uint32_t>(200 + i));
            EXPECT_TRUE(mine) << "client " << i << " got subscription " << f.subscription;
        }
        // An odd client's first ten frames may include status messages, so fewer than ten scans
        // are required.
        EXPECT_GE(clients[i]->framesFor(100 + i), 8) << i;
        if (i % 2 == 0) {
            EXPECT_EQ(clients[i]->framesFor(200 + i), 0) << i;
        }
    }
}

namespace {
// A client frame as the protocol wants it: FIN, opcode, masked payload.
QByteArray maskedTextFrame(const QByteArray& payload)
{
    QByteArray f;
    // 0x81 is the FIN bit 0x80 together with opcode 1, text.
    f.append(static_cast<char>(0x81));
    // The bit 0x80 in the length byte says that the payload is masked. Lengths below 126 fit in
    // that byte: 59 bytes give 0xBB. From 126 on, the byte holds 126 and two more bytes carry the
    // length, high byte first: 200 gives 0x00 0xC8. Payloads must stay below 65536 bytes.
    if (payload.size() < 126) {
        f.append(static_cast<char>(0x80 | payload.size()));
    } else {
        f.append(static_cast<char>(0x80 | 126));
        f.append(static_cast<char>(payload.size() >> 8));
        f.append(static_cast<char>(payload.size() & 0xFF));
    }
    // A server must reject unmasked client frames. The mask is sent along, and the receiver undoes
    // it with the same XOR.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i) f.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    return f;
}

// A client that subscribes to /scan and then never reads again, with a small receive buffer.
int stalledClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, so the small buffer already limits the window offered to the server and
    // the stall begins early.
    int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    // Waiting for some of the answer keeps the subscription from being sent ahead of the server's
    // reply to the handshake.
    char buf[512];
    (void)!::read(fd, buf, sizeof buf);  // the start of the answer; nothing more is ever read
    const QByteArray sub = maskedTextFrame(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
    (void)!::write(fd, sub.constData(), sub.size());
    // The caller owns the descriptor and has to keep it open for as long as the stall should last.
    return fd;
}
}  // namespace

TEST_F(StreamAgainstSim, StalledClientLosesItsOldestRevolutionsAndSlowsNobody)
{
    // A K8 at 20K samples/s: 2000 points a revolution fill a stalled socket within seconds.
    sim.reset();
    // The lidar made by SetUp is released before this one is built, because both publish the same
    // path.
    lidarsim::SimConfig fast = room();
    fast.modelCode = 13;
    fast.sampleRateCode = 3;
    sim = std::make_unique<lidarsim::VirtualLidar>(testing_support::simConfig(fast));
    ASSERT_TRUE(sim->startPty(dir + "/lidar"));
    QStringList args = deviceArgs();
    // Index 3 is the model name in the list from deviceArgs; it has to agree with the simulated
    // unit.
    args[3] = QStringLiteral("K8");
    StreamProcess server(args << QStringLiteral("--seconds") << QStringLiteral("40"));
    Client good(server.url);
    ASSERT_TRUE(good.waitAdvertised());
    const int stalled = stalledClient(server.port());
    ASSERT_GE(stalled, 0);
    good.subscribe(1, 1);
    good.subscribe(2, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return good.framesFor(1) > 0; }, 15000));
    // Counting starts after the first scan, so the time the lidar needs to start is not charged to
    // the good client.
    const int start = good.framesFor(1);
    QTest::qWait(6000);
    // The virtual lidar turns at 10 Hz: the good client keeps (nearly) all of them.
    EXPECT_GE(good.framesFor(1) - start, 50);
    double dropped = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The losses are observed through the good client's status channel, because the stalled
        // client never reads anything that could show them.
        for (const Frame& f : good.frames)
            if (f.subscription == 2) dropped = f.payload["dropped_revolutions"].toDouble();
        return dropped > 0;
    }, 10000)) << "no dropped revolutions reported";
    const Frame* latest = nullptr;
    for (const Frame& f : good.frames)
        if (f.subscription == 2) latest = &f;
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->payload["clients"].toDouble(), 2.0);  // the stalled one still counts
    ::close(stalled);
}

TEST_F(StreamAgainstSim, BadClientMessagesGetAStatusErrorAndAreIgnored)
{
    StreamProcess server(deviceArgs() << QStringLiteral("--seconds") << QStringLiteral("30"));
    Client c(server.url);
    ASSERT_TRUE(c.waitAdvertised());
    const char* bad[] = {
        "not json at all",
        R"({"op":"frobnicate"})",
        R"({"op":"subscribe","subscriptions":[{"id":1}]})",
        R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":99}]})",
    };
    for (const char* m : bad) c.send(m);
    // The length is given explicitly, since the data contains zero bytes that would end a C
    // string.
    c.ws.sendBinaryMessage(QByteArray("\x01\x00\x00\x00\x00", 5));
    // Four bad texts and one binary message make five status messages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.statuses().size() >= 5; }, 10000)) << c.statuses().size();
    for (const QJsonObject& s : c.statuses()) {
        EXPECT_EQ(s["level"].toInt(), 2);
        EXPECT_FALSE(s["message"].toString().isEmpty());
    }
    // Id 1 was named in two rejected requests above. This request works only if those left nothing
    // behind under that id.
    c.subscribe(1, 1);
    c.subscribe(1, 2);  // the id is taken now
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.framesFor(1) >= 3; }, 10000));
    // The five from before and one for the repeated id. The scans still arriving show that the
    // first subscription keeps its channel.
    EXPECT_EQ(c.statuses().size(), 6);
    EXPECT_FALSE(c.closed);
}

TEST_F(StreamAgainstSim, SigintClosesTheConnectionsCleanly)
{
    // Started without --seconds, so the signal is what ends the server.
    StreamProcess server(deviceArgs());
    Client c(server.url);
    ASSERT_TRUE(c.waitAdvertised());
    c.subscribe(1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.framesFor(1) >= 2; }, 15000));
    ::kill(static_cast<pid_t>(server.process.processId()), SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.closed; }, 10000));
    EXPECT_EQ(c.closeCode, QWebSocketProtocol::CloseCodeNormal);
    // The event loop may already have noticed the exit, and waitForFinished returns false for a
    // process that is no longer running. The state is therefore tested first.
    ASSERT_TRUE(server.process.state() == QProcess::NotRunning || server.process.waitForFinished(15000));
    EXPECT_EQ(server.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process.exitCode(), 0) << server.process.readAllStandardError().toStdString();
}

TEST_F(StreamAgainstSim, ListenAddressMustBeHostAndPort)
{
    // In turn: no host, an empty port, a host that is not an address, and a port above 65535.
    for (const char* listen : {"8765", "127.0.0.1:", "nowhere:80", "127.0.0.1:70000"}) {
        QProcess p;
        p.start(QStringLiteral(CLOUDWEND_CLI), {QStringLiteral("stream"), QStringLiteral("--port"),
                                               QString::fromStdString(dir + "/lidar"), QStringLiteral("--model"),
                                               QStringLiteral("K7"), QStringLiteral("--listen"), QLatin1String(listen)});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << listen;
        EXPECT_TRUE(p.readAllStandardError().contains("--listen")) << listen;
    }
    // A port already taken fails before the lidar is opened, with the reason.
    StreamProcess first(deviceArgs() << QStringLiteral("--seconds") << QStringLiteral("20"));
    QProcess second;
    second.start(QStringLiteral(CLOUDWEND_CLI), {QStringLiteral("stream"), QStringLiteral("--port"),
                                                QString::fromStdString(dir + "/lidar"), QStringLiteral("--model"),
                                                QStringLiteral("K7"), QStringLiteral("--listen"),
                                                QStringLiteral("127.0.0.1:%1").arg(first.port())});
    ASSERT_TRUE(second.waitForFinished(10000));
    // The address is well formed, so this is a failure at run time with code 1, unlike the usage
    // errors above with 2.
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("cannot listen")) ;
}

// ---- MCAP recordings -----------------------------------------------------------------------

namespace {
struct ShellRun {
    int code = -1;
    std::string err;
};
// The command goes through the shell, so callers can add their own redirection of stdout; stderr
// is captured here. The file in dir is overwritten by the next call.
ShellRun runShell(const std::string& command, const std::string& dir)
{
    const std::string err = dir + "/stderr";
    const int status = std::system((command + " 2>" + err).c_str());
    return ShellRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing_support::slurp(err)};
}

bool readBack(const std::string& path, cloudwend::mcap::ReadFile* f, std::string* error)
{
    const std::vector<uint8_t> b = testing_support::readFile(path);
    return cloudwend::mcap::readMcap(b.data(), b.size(), f, error);
}

// The LaserScans of a recording: each must show the room.
int checkScans(const cloudwend::mcap::ReadFile& f)
{
    // The id is looked up by topic, since the recording assigns its own channel numbers. 0 stands
    // for not found.
    uint16_t scanChannel = 0;
    for (const auto& kv : f.channels)
        if (kv.second.topic == "/scan") scanChannel = kv.first;
    EXPECT_NE(scanChannel, 0);
    EXPECT_EQ(f.schemas.at(f.channels.at(scanChannel).schemaId).name, "foxglove.LaserScan");
    int scans = 0;
    uint64_t last = 0;
    for (const auto& m : f.messages) {
        if (m.channelId != scanChannel) continue;
        const QJsonObject scan = QJsonDocument::fromJson(QByteArray::fromStdString(m.data)).object();
        EXPECT_NEAR(rangeAt(scan, 0), kFrontMm / 1000, 0.03);
        EXPECT_NEAR(rangeAt(scan, -kPi / 2), kRightMm / 1000, 0.03);
        // Strictly greater, so a repeated or reordered revolution fails. As last starts at 0, a
        // missing time fails as well.
        EXPECT_GT(m.logTime, last);  // log times are the revolutions' stamps
        last = m.logTime;
        ++scans;
    }
    // Returns the count and leaves the minimum to the caller, as it depends on how long the
    // recording ran.
    return scans;
}
}  // namespace

TEST_F(StreamAgainstSim, RecordToMcapWithEachCompression)
{
    for (const char* compression : {"zstd", "lz4", "none"}) {
        const std::string out = dir + "/scan-" + compression + ".mcap";
        const ShellRun r = runShell(std::string(CLOUDWEND_CLI) + " record --port " + dir + "/lidar --model K7 --seconds 5" +
                                   " --compression " + compression + " --out " + out,
                               dir);
        ASSERT_EQ(r.code, 0) << r.err;
        cloudwend::mcap::ReadFile f;
        std::string error;
        ASSERT_TRUE(readBack(out, &f, &error)) << compression << ": " << error;
        EXPECT_TRUE(f.complete);
        // At least two chunks, so the recording has to close one and go on with another.
        EXPECT_GE(f.chunkIndexes.size(), 2u) << compression;
        for (const std::string& c : f.chunkCompressions) EXPECT_EQ(c, std::string(compression) == "none" ? "" : compression);
        // Five seconds at 10 Hz are about 50 revolutions; the low limit also leaves time for a
        // motor that starts slowly.
        EXPECT_GE(checkScans(f), 10) << compression;
        // The summary in the file must agree with the messages actually read from it.
        EXPECT_EQ(f.statistics.messageCount, f.messages.size());
    }
}

TEST_F(StreamAgainstSim, ConvertARawRecordingDecodesLikeTheLiveStream)
{
    const std::string raw = dir + "/k7.lrec", out = dir + "/k7.mcap";
    // A motor that spins up from rest: the recording is longer by the spin-up and the
    // revolutions stamped a spin-up after the first are the ones at speed.
    const lidarsim::SimConfig unit = sim->config();
    // Rounds the spin-up to full seconds and adds one. 2500 ms gives (2500 + 999) / 1000 = 3, plus
    // 1, so 6 seconds in total; without a spin-up it is 2.
    const int seconds = 2 + (unit.spinUpMs > 0 ? (unit.spinUpMs + 999) / 1000 + 1 : 0);
    const uint64_t rampNs = unit.spinUpMs > 0 ? (unit.spinUpMs + 300) * 1000000ull : 0;
    ShellRun r = runShell(std::string(CLOUDWEND_CLI) + " record --port " + dir + "/lidar --model K7 --seconds " +
                              std::to_string(seconds) + " --out " + raw,
                          dir);
    ASSERT_EQ(r.code, 0) << r.err;
    r = runShell(std::string(CLOUDWEND_CLI) + " convert " + raw + " " + out, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    cloudwend::mcap::ReadFile f;
    std::string error;
    ASSERT_TRUE(readBack(out, &f, &error)) << error;
    EXPECT_TRUE(f.complete);
    const int scans = checkScans(f);
    // Two seconds at 10 Hz allow 20 revolutions, plus one for a partial turn at the edge. More
    // would mean that the conversion had repeated some.
    EXPECT_LE(scans, seconds * 10 + 1);
    const int slack = static_cast<int>(std::ceil(400 * testing_support::frequencyTolerance(unit)));
    uint64_t firstNs = 0;
    int atSpeed = 0;
    for (const auto& m : f.messages) {
        if (f.channels.at(m.channelId).topic != "/scan") continue;
        if (firstNs == 0) firstNs = m.logTime;
        // Slower revolutions hold more points, so they are left out of the size check and of the
        // count.
        if (m.logTime < firstNs + rampNs) continue;
        ++atSpeed;
        EXPECT_NEAR(QJsonDocument::fromJson(QByteArray::fromStdString(m.data)).object()["ranges"].toArray().size(), 400, slack);
    }
    EXPECT_GE(atSpeed, 15);

    r = runShell(std::string(CLOUDWEND_CLI) + " convert " + raw + " " + dir + "/x.txt", dir);
    // An unsuitable output name is a usage error with code 2, while the missing input below is a
    // failure at run time with code 1.
    EXPECT_EQ(r.code, 2);
    r = runShell(std::string(CLOUDWEND_CLI) + " convert " + dir + "/missing.lrec " + dir + "/y.mcap", dir);
    EXPECT_EQ(r.code, 1);
}

TEST_F(StreamAgainstSim, FullDiskEndsTheRecordingWithTheCauseAndAReadableFile)
{
    const std::string out = dir + "/full.mcap";
    // A file-size limit of 100 KB stands in for a full disk.
    const ShellRun r = runShell("bash -c \"trap '' XFSZ; ulimit -f 100; exec " + std::string(CLOUDWEND_CLI) +
                               " record --port " + dir + "/lidar --model K7 --seconds 20 --compression none --out " +
                               out + "\"",
                           dir);
    // The shell ignores SIGXFSZ, and an ignored signal stays ignored across exec. A write past the
    // limit therefore returns an error the program can report and does not kill it. exec also
    // makes the exit code the program's own.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("holds the part completed before"), std::string::npos) << r.err;
    cloudwend::mcap::ReadFile f;
    std::string error;
    ASSERT_TRUE(readBack(out, &f, &error)) << error;
    // The file was cut off before its regular end, yet the scans completed earlier must still be
    // readable.
    EXPECT_FALSE(f.complete);
    EXPECT_GE(checkScans(f), 5);
}

// Needs no simulator: the requests are refused while the arguments are checked, so /dev/null can
// stand in for the port.
TEST(StreamCommands, HelpAndUsageErrors)
{
    const std::string dir = testing_support::tempDir("cli-stream-usage");
    for (const char* help : {"stream --help", "convert --help", "record --help"}) {
        const ShellRun r = runShell(std::string(CLOUDWEND_CLI) + " " + help + " >" + dir + "/out", dir);
        EXPECT_EQ(r.code, 0) << help;
        EXPECT_NE(testing_support::slurp(dir + "/out").find("Usage"), std::string::npos) << help;
    }
    // Each pass of the loop overwrites the output file, so this reads the help of the last entry,
    // record.
    EXPECT_NE(testing_support::slurp(dir + "/out").find(".mcap"), std::string::npos);
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"stream --model K7", "--port is required"},
        {"stream --port /dev/null --model K7 --seconds 0", "--seconds"},
        {"stream --port /dev/null --model K7 --frame-id=", "--frame-id"},
        {"record --port /dev/null --model K7 --seconds 1 --out x.mcap --compression brotli", "none, lz4 or zstd"},
        {"record --port /dev/null --model K7 --seconds 1 --out x.lrec --compression zstd", ".mcap recording only"},
        {"convert", "Usage"},
        {"convert in.lrec", "IN.lrec and OUT.mcap"},
        {"convert in.lrec out.csv", "must end in .mcap"},
        {"convert in.lrec out.mcap --compression gzip", "none, lz4 or zstd"},
        {"convert in.lrec out.mcap --bogus", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        // stdout is discarded, so the message has to be on stderr to be found.
        const ShellRun r = runShell(std::string(CLOUDWEND_CLI) + " " + c.args + " >/dev/null", dir);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
}

int main(int argc, char** argv)
{
    // The processes, sockets and qWaitFor need an application object for their event loop, so the
    // test program has a main of its own and creates the object before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
