#!/usr/bin/python3
"""Payloads of rows/rpc.txt written by the real libraries.

Prints, one per line as "name hex", the Thrift compact-protocol messages
written by python3-thrift's TCompactProtocol and the Meshtastic frames
around messages serialised by python3-protobuf (the ToRadio and FromRadio
fields of Meshtastic's published mesh.proto, declared here by hand since
no compiled schema is packaged). The rows carry these bytes; run this
script to check or remake them.
"""

import sys

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
from thrift.protocol import TBinaryProtocol, TCompactProtocol
from thrift.Thrift import TMessageType, TType
from thrift.transport import TTransport


def thrift_message(protocol_class, name, message_type, sequence_id, fields=(), **options):
    """The message with an argument struct of (field id, i32 value) fields."""
    buffer = TTransport.TMemoryBuffer()
    protocol = protocol_class(buffer, **options)
    protocol.writeMessageBegin(name, message_type, sequence_id)
    protocol.writeStructBegin("args")
    for field_id, value in fields:
        protocol.writeFieldBegin("field", TType.I32, field_id)
        protocol.writeI32(value)
        protocol.writeFieldEnd()
    protocol.writeFieldStop()
    protocol.writeStructEnd()
    protocol.writeMessageEnd()
    return buffer.getvalue()


def meshtastic_classes():
    file = descriptor_pb2.FileDescriptorProto(name="mesh_subset.proto", package="meshtastic",
                                              syntax="proto3")
    node_info = file.message_type.add(name="MyNodeInfo")
    node_info.field.add(name="my_node_num", number=1, type=13, label=1)  # uint32
    node_info.field.add(name="reboot_count", number=8, type=13, label=1)
    to_radio = file.message_type.add(name="ToRadio")
    to_radio.field.add(name="want_config_id", number=3, type=13, label=1)
    from_radio = file.message_type.add(name="FromRadio")
    from_radio.field.add(name="id", number=1, type=13, label=1)
    from_radio.field.add(name="my_info", number=3, type=11, label=1,
                         type_name=".meshtastic.MyNodeInfo")
    pool = descriptor_pool.DescriptorPool()
    pool.Add(file)
    factory = message_factory.MessageFactory(pool)
    return (factory.GetPrototype(pool.FindMessageTypeByName("meshtastic.ToRadio")),
            factory.GetPrototype(pool.FindMessageTypeByName("meshtastic.FromRadio")))


def frame(message):
    body = message.SerializeToString()
    return bytes([0x94, 0xC3]) + len(body).to_bytes(2, "big") + body


def main():
    rows = {}
    # The sequence id 20000 takes three varint bytes; 0 takes one, 300 two,
    # 3,000,000 four and 300,000,000 five. The fields 1 and 3 are written
    # with the short delta header, 16383 with the long one (a zigzag i16).
    rows["thrift_compact_call"] = thrift_message(TCompactProtocol.TCompactProtocol, "getStatus",
                                                 TMessageType.CALL, 20000)
    rows["thrift_compact_oneway"] = thrift_message(TCompactProtocol.TCompactProtocol, "log",
                                                   TMessageType.ONEWAY, 20001)
    rows["thrift_compact_call_seqid_0"] = thrift_message(TCompactProtocol.TCompactProtocol,
                                                         "getStatus", TMessageType.CALL, 0)
    rows["thrift_compact_sequence_id_two_bytes"] = thrift_message(
        TCompactProtocol.TCompactProtocol, "getStatus", TMessageType.CALL, 300)
    rows["thrift_compact_fields_short_and_long"] = thrift_message(
        TCompactProtocol.TCompactProtocol, "put", TMessageType.CALL, 1,
        fields=((1, 7), (3, -1), (16383, 42)))
    rows["thrift_compact_reply_sequence_id_four_bytes"] = thrift_message(
        TCompactProtocol.TCompactProtocol, "put", TMessageType.REPLY, 3000000)
    rows["thrift_compact_exception_sequence_id_five_bytes"] = thrift_message(
        TCompactProtocol.TCompactProtocol, "put", TMessageType.EXCEPTION, 300000000)
    rows["thrift_binary_call"] = thrift_message(TBinaryProtocol.TBinaryProtocol, "getStatus",
                                                TMessageType.CALL, 1, strictWrite=True)
    to_radio, from_radio = meshtastic_classes()
    rows["meshtastic_want_config"] = frame(to_radio(want_config_id=3735928559))
    rows["meshtastic_my_info"] = frame(from_radio(id=1, my_info={"my_node_num": 2882400018,
                                                                "reboot_count": 7}))
    for name, payload in rows.items():
        print(name, payload.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
