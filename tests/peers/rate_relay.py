#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that holds each connection's replies to a rate (standard library only).

nginx's limit_rate counts per request and grants every request a first second at full speed,
so ranged requests smaller than the rate pass unthrottled. The relay limits the bytes that flow
back to the client over the whole connection, whatever requests it carries (keep-alive included):
a token bucket per connection that holds at most a tenth of a second's worth.

  relay = RateRelay(upstream_port, rate)   # listens on relay.port; rate in bytes/s per connection
  relay.close()
"""

import socket
import threading
import time

CHUNK = 16384
BURST_S = 0.1


class Bucket:
    def __init__(self, rate):
        self.rate = float(rate)
        self.capacity = max(self.rate * BURST_S, 1.0)
        self.tokens = self.capacity
        self.stamp = time.monotonic()

    def take(self, count):
        """Waits until count bytes may pass."""
        now = time.monotonic()
        self.tokens = min(self.capacity, self.tokens + (now - self.stamp) * self.rate)
        self.stamp = now
        self.tokens -= count
        if self.tokens < 0:
            time.sleep(-self.tokens / self.rate)


def pump(source, sink, bucket=None):
    """Copies until source ends, then ends sink's sending side."""
    try:
        while True:
            data = source.recv(min(CHUNK, int(bucket.capacity)) if bucket else CHUNK)
            if not data:
                break
            if bucket:
                bucket.take(len(data))
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock, how in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
            try:
                sock.shutdown(how)
            except OSError:
                pass


class RateRelay:
    def __init__(self, upstream_port, rate):
        self.upstream_port = upstream_port
        self.rate = rate
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
        except OSError:
            client.close()
            return
        back = threading.Thread(target=pump, args=(upstream, client, Bucket(self.rate)), daemon=True)
        back.start()
        pump(client, upstream)
        back.join()
        client.close()
        upstream.close()

    def close(self):
        self.listener.close()
