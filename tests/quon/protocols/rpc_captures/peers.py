#!/usr/bin/python3
"""The Python peers of make_captures.sh, one role per run:

  peers.py dcerpc-server ADDRESS PORT       impacket's DCE/RPC server, one
                                            interface whose opnum 0 echoes
  peers.py dcerpc-bind ADDRESS PORT         impacket's client: bind, one call
  peers.py dcerpc-large ADDRESS PORT SIZE   a request of SIZE stub bytes
                                            built by impacket, sent as the
                                            connection's first PDU
  peers.py thrift-server ADDRESS PORT       python3-thrift, strict binary
  peers.py thrift-call ADDRESS PORT         one call "getStatus"
  peers.py thrift-http-server ADDRESS PORT  the same over THttpServer
  peers.py thrift-http-call ADDRESS PORT    THttpClient, Content-Type
                                            application/vnd.apache.thrift.binary
  peers.py protobuf-server ADDRESS PORT     answers every TCP message and
                                            UDP datagram with a message
  peers.py protobuf-tcp ADDRESS PORT        python3-protobuf messages over
  peers.py protobuf-udp ADDRESS PORT        TCP and over UDP
"""

import socket
import sys
import threading
import time

# An interface of our own, which tshark has no decoder for.
DCERPC_INTERFACE = ("6a2a1b3c-0d4e-4f50-8a61-728394a5b6c7", "1.0")


def dcerpc_server(address, port):
    from impacket.dcerpc.v5 import rpcrt
    server = rpcrt.DCERPCServer()
    server._listenAddress = address
    server.setListenPort(port)
    server.addCallbacks(DCERPC_INTERFACE, "\\PIPE\\echo", {0: lambda stub: stub[:64]})
    server.run()


def dcerpc_client(address, port):
    from impacket.dcerpc.v5 import transport
    from impacket.uuid import uuidtup_to_bin
    rpc = transport.DCERPCTransportFactory(f"ncacn_ip_tcp:{address}[{port}]")
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(DCERPC_INTERFACE))
    return dce


def dcerpc_bind(address, port):
    dce = dcerpc_client(address, port)
    dce.call(0, b"ping" * 4)
    dce.recv()
    dce.disconnect()


def dcerpc_large(address, port, size):
    # The server remembers the interface bound before; this connection
    # sends its request at once, so that the flow starts with a PDU that
    # takes several segments.
    from impacket.dcerpc.v5 import rpcrt
    dcerpc_bind(address, port)
    request = rpcrt.MSRPCRequestHeader()
    request["type"] = rpcrt.MSRPC_REQUEST
    request["flags"] = rpcrt.PFC_FIRST_FRAG | rpcrt.PFC_LAST_FRAG
    request["call_id"] = 7
    request["ctx_id"] = 0
    request["op_num"] = 0
    request["pduData"] = bytes(range(256)) * (size // 256) + bytes(size % 256)
    request["alloc_hint"] = size
    request["frag_len"] = len(request.get_packet())
    with socket.create_connection((address, port)) as connection:
        connection.sendall(request.get_packet())
        connection.recv(65536)


def thrift_processor():
    from thrift.Thrift import TMessageType, TType

    class Status:
        def on_message_begin(self, func):
            # THttpServer hands over a hook for the message header; the
            # header is read below anyway.
            pass

        def process(self, iprot, oprot):
            name, _, sequence = iprot.readMessageBegin()
            iprot.skip(TType.STRUCT)
            iprot.readMessageEnd()
            oprot.writeMessageBegin(name, TMessageType.REPLY, sequence)
            oprot.writeStructBegin("result")
            oprot.writeFieldBegin("success", TType.STRING, 0)
            oprot.writeString("ok")
            oprot.writeFieldEnd()
            oprot.writeFieldStop()
            oprot.writeStructEnd()
            oprot.writeMessageEnd()
            oprot.trans.flush()
            return True
    return Status()


def thrift_call_over(protocol):
    from thrift.Thrift import TMessageType, TType
    protocol.writeMessageBegin("getStatus", TMessageType.CALL, 1)
    protocol.writeStructBegin("getStatus_args")
    protocol.writeFieldStop()
    protocol.writeStructEnd()
    protocol.writeMessageEnd()
    protocol.trans.flush()
    protocol.readMessageBegin()
    protocol.skip(TType.STRUCT)
    protocol.readMessageEnd()


def thrift_server(address, port):
    from thrift.protocol import TBinaryProtocol
    from thrift.server import TServer
    from thrift.transport import TSocket, TTransport
    server = TServer.TSimpleServer(thrift_processor(), TSocket.TServerSocket(address, port),
                                   TTransport.TBufferedTransportFactory(),
                                   TBinaryProtocol.TBinaryProtocolFactory())
    server.serve()


def thrift_call(address, port):
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TSocket, TTransport
    transport = TTransport.TBufferedTransport(TSocket.TSocket(address, port))
    transport.open()
    thrift_call_over(TBinaryProtocol.TBinaryProtocol(transport, strictWrite=True))
    transport.close()


def thrift_http_server(address, port):
    from thrift.protocol import TBinaryProtocol
    from thrift.server import THttpServer
    THttpServer.THttpServer(thrift_processor(), (address, port),
                            TBinaryProtocol.TBinaryProtocolFactory()).serve()


def thrift_http_call(address, port):
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import THttpClient

    class BinaryMediaType(THttpClient.THttpClient):
        # THttpClient always names application/x-thrift; the transport's
        # registered media type for the binary protocol replaces it.
        def open(self):
            super().open()
            connection = self._THttpClient__http
            put = connection.putheader

            def putheader(header, *values):
                if header == "Content-Type":
                    values = ("application/vnd.apache.thrift.binary",)
                put(header, *values)
            connection.putheader = putheader

    transport = BinaryMediaType(f"http://{address}:{port}/thrift")
    thrift_call_over(TBinaryProtocol.TBinaryProtocol(transport, strictWrite=True))
    transport.close()


def protobuf_classes():
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
    file = descriptor_pb2.FileDescriptorProto(name="inventory.proto", package="inventory",
                                              syntax="proto3")
    item = file.message_type.add(name="Item")
    for number, (name, kind) in enumerate([("id", 4), ("name", 9), ("price", 1), ("count", 13),
                                           ("tags", 9), ("weight", 2), ("stock", 3),
                                           ("note", 9), ("flag", 8)], start=1):
        item.field.add(name=name, number=number, type=kind, label=1)
    pool = descriptor_pool.DescriptorPool()
    pool.Add(file)
    return message_factory.MessageFactory(pool).GetPrototype(
        pool.FindMessageTypeByName("inventory.Item"))


def protobuf_message(number):
    item = protobuf_classes()(id=1000 + number, name=f"widget {number}", price=9.5,
                              count=number, tags="blue", weight=1.25, stock=-3,
                              note="serialised by python3-protobuf", flag=True)
    return item.SerializeToString()


def protobuf_server(address, port):
    def tcp():
        listener = socket.create_server((address, port))
        while True:
            connection, _ = listener.accept()
            with connection:
                for number in range(4):
                    if not connection.recv(4096):
                        break
                    connection.sendall(protobuf_message(100 + number))
    threading.Thread(target=tcp, daemon=True).start()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, port))
    number = 0
    while True:
        _, peer = udp.recvfrom(4096)
        udp.sendto(protobuf_message(200 + number), peer)
        number += 1


def protobuf_tcp(address, port):
    with socket.create_connection((address, port)) as connection:
        for number in range(4):
            connection.sendall(protobuf_message(number))
            connection.recv(4096)
            time.sleep(0.05)


def protobuf_udp(address, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(2)
        for number in range(4):
            udp.sendto(protobuf_message(number), (address, port))
            udp.recvfrom(4096)


def main():
    role, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    roles = {
        "dcerpc-server": dcerpc_server, "dcerpc-bind": dcerpc_bind,
        "thrift-server": thrift_server, "thrift-call": thrift_call,
        "thrift-http-server": thrift_http_server, "thrift-http-call": thrift_http_call,
        "protobuf-server": protobuf_server, "protobuf-tcp": protobuf_tcp,
        "protobuf-udp": protobuf_udp,
    }
    if role == "dcerpc-large":
        dcerpc_large(address, port, int(sys.argv[4]))
    else:
        roles[role](address, port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
