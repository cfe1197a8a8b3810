#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests. Each path has a behaviour: a normal
// answer, a redirect, a body cut short, a stall after the first bytes, a body sent one byte at a
// time, a huge announced length, or an endless chunked body. It also serves requests sent to it
// as a proxy ("GET http://host:port/path"), records every request head, and can demand proxy
// credentials first (407).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

class HttpTestServer {
public:
    enum class Kind {
        Normal,
        CutShort,        // announces the whole body, sends half, hangs up
        Stall,           // announces the whole body, sends its first 64 bytes in pieces, then nothing
        Trickle,         // announces the whole body, sends one byte every intervalMs
        HugeLength,      // announces announcedLength, sends the body, then keeps the line open
        EndlessChunked,  // chunked transfer of the body repeated for as long as the client reads
    };
    struct Route {
        int status = 200;
        QByteArray body;
        QByteArray location;  // a Location header (redirects)
        Kind kind = Kind::Normal;
        int intervalMs = 1000;       // Trickle
        qint64 announcedLength = 0;  // HugeLength
    };

    HttpTestServer()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) accept(s);
        });
    }
    ~HttpTestServer()
    {
        for (const QPointer<QTcpSocket>& s : sockets_)
            if (s) s->abort();
    }

    bool start() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }

    void route(const QString& path, const Route& r) { routes_[path] = r; }
    void serve(const QString& path, const QByteArray& body, int status = 200)
    {
        Route r;
        r.status = status;
        r.body = body;
        route(path, r);
    }
    void redirect(const QString& path, const QByteArray& location, int status = 302)
    {
        Route r;
        r.status = status;
        r.location = location;
        route(path, r);
    }
    void slow(const QString& path, Kind kind, const QByteArray& body, int intervalMs = 1000)
    {
        Route r;
        r.kind = kind;
        r.body = body;
        r.intervalMs = intervalMs;
        route(path, r);
    }
    void hugeLength(const QString& path, qint64 announced, const QByteArray& firstBytes = QByteArray("x"))
    {
        Route r;
        r.kind = Kind::HugeLength;
        r.body = firstBytes;
        r.announcedLength = announced;
        route(path, r);
    }
    // As a proxy: answer 407 until a request carries Proxy-Authorization.
    void requireProxyAuth(bool on) { requireProxyAuth_ = on; }

    QList<QByteArray> requestLines;  // "GET /path HTTP/1.1"
    QList<QByteArray> proxyAuthorizations;  // Proxy-Authorization values seen

private:
    void accept(QTcpSocket* s)
    {
        sockets_ << s;
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            buffer->append(s->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray head = buffer->left(end);
            buffer->remove(0, end + 4);
            answer(s, head);
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }

    void answer(QTcpSocket* s, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray requestLine = lines.value(0).trimmed();
        requestLines << requestLine;
        QByteArray proxyAuth;
        for (const QByteArray& l : lines)
            if (l.toLower().startsWith("proxy-authorization:")) proxyAuth = l.mid(l.indexOf(':') + 1).trimmed();
        if (!proxyAuth.isEmpty()) proxyAuthorizations << proxyAuth;
        if (requireProxyAuth_ && proxyAuth.isEmpty()) {
            write(s, 407, "Proxy-Authenticate: Basic realm=\"test\"\r\n", "auth", true);
            return;
        }
        QByteArray target = requestLine.split(' ').value(1);
        QString path = target.startsWith("http") ? QUrl(QString::fromLatin1(target)).path()
                                                 : QString::fromLatin1(target);
        const int q = path.indexOf(QLatin1Char('?'));
        if (q >= 0) path = path.left(q);
        if (!routes_.contains(path)) {
            write(s, 404, QByteArray(), "not found", true);
            return;
        }
        const Route r = routes_.value(path);
        QByteArray extra;
        if (!r.location.isEmpty()) extra = "Location: " + r.location + "\r\n";
        switch (r.kind) {
        case Kind::Normal:
            write(s, r.status, extra, r.body, true);
            break;
        case Kind::CutShort:
            // Announces the whole body, sends half of it, and hangs up.
            writeHead(s, r.status, extra, r.body.size());
            s->write(r.body.left(r.body.size() / 2));
            s->flush();
            s->disconnectFromHost();
            break;
        case Kind::Stall:
        {
            // Announces the whole body, sends its first bytes in a few pieces 300 ms apart (the
            // client reports progress at most every 100 ms, and a busy machine may read two
            // pieces at once), then nothing more.
            writeHead(s, r.status, extra, r.body.size());
            s->write(r.body.left(16));
            s->flush();
            QPointer<QTcpSocket> later(s);
            for (int piece = 1; piece <= 3; ++piece) {
                const QByteArray more = r.body.mid(16 * piece, 16);
                QTimer::singleShot(300 * piece, s, [later, more] {
                    if (!later) return;
                    later->write(more);
                    later->flush();
                });
            }
            break;
        }
        case Kind::Trickle:
        {
            writeHead(s, r.status, extra, r.body.size());
            s->flush();
            auto* timer = new QTimer(s);
            auto sent = std::make_shared<int>(0);
            const QByteArray body = r.body;
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, sent, body] {
                if (*sent >= body.size()) {
                    timer->stop();
                    s->disconnectFromHost();
                    return;
                }
                s->write(body.mid((*sent)++, 1));
                s->flush();
            });
            timer->start(r.intervalMs);
            break;
        }
        case Kind::HugeLength:
            writeHead(s, r.status, extra, r.announcedLength);
            s->write(r.body);
            s->flush();
            break;
        case Kind::EndlessChunked:
        {
            writeHead(s, r.status, extra, -1);
            QByteArray chunk = r.body.isEmpty() ? QByteArray(16 * 1024, 'z') : r.body;
            chunk = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            // Keeps a little queued and adds more as the client takes it, until the client hangs up.
            auto more = [s, chunk] {
                while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 256 * 1024)
                    s->write(chunk);
            };
            QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
            break;
        }
        }
    }

    // length < 0: a chunked body.
    static void writeHead(QTcpSocket* s, int status, const QByteArray& extra, qint64 length)
    {
        QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        if (length < 0) h += "Transfer-Encoding: chunked\r\n";
        else h += "Content-Length: " + QByteArray::number(length) + "\r\n";
        h += "Connection: close\r\n" + extra + "\r\n";
        s->write(h);
    }
    static void write(QTcpSocket* s, int status, const QByteArray& extra, const QByteArray& body, bool close)
    {
        writeHead(s, status, extra, body.size());
        s->write(body);
        s->flush();
        if (close) s->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QString, Route> routes_;
    QList<QPointer<QTcpSocket>> sockets_;
    bool requireProxyAuth_ = false;
};
