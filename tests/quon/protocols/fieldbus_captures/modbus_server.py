#!/usr/bin/python3
"""A Modbus/TCP server for the captures of this folder (python3-pymodbus):
one unit with 100 coils, discrete inputs, holding and input registers,
listening on the address and port given.

    modbus_server.py ADDRESS PORT"""

import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    unit = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [1, 0] * 50),
        co=ModbusSequentialDataBlock(0, [0, 1, 1] * 34),
        hr=ModbusSequentialDataBlock(0, list(range(100, 200))),
        ir=ModbusSequentialDataBlock(0, list(range(200, 300))))
    StartTcpServer(context=ModbusServerContext(slaves=unit, single=True), address=(address, port))


if __name__ == "__main__":
    main()
