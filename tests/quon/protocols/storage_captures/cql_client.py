#!/usr/bin/python3
"""One connection of the DataStax Python driver (Debian's python3-cassandra)
to ADDRESS:PORT with native protocol version 4, opened by the driver's own
connection class as its Cluster opens each connection: OPTIONS,
STARTUP (its usual option map: CQL_VERSION, DRIVER_NAME, DRIVER_VERSION)
and one QUERY, whose single value it prints. (A whole Cluster would go on
to read the system and schema tables, which the stand-in server does not
keep.)

    cql_client.py ADDRESS PORT"""

import sys

from cassandra import ConsistencyLevel
# The connection class the driver's Cluster uses by default here (libev
# where the driver was built with it, as Debian's is, else asyncore).
from cassandra.cluster import DefaultConnection
from cassandra.connection import DefaultEndPoint
from cassandra.protocol import QueryMessage


def main():
    DefaultConnection.initialize_reactor()
    connection = DefaultConnection.factory(DefaultEndPoint(sys.argv[1], int(sys.argv[2])), 10,
                                           protocol_version=4)
    try:
        result = connection.wait_for_response(
            QueryMessage("SELECT release_version FROM system.local", ConsistencyLevel.ONE),
            timeout=10)
        print(result.parsed_rows[0][0])
    finally:
        connection.close()


if __name__ == "__main__":
    main()
