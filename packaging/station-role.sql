-- The rights of one station: it records devices and leases serial numbers,
-- and reads no more than it needs for that; it cannot change or delete a
-- record, make a pool or move a pool's bounds. Run as the tables' owner in
-- the records database, with line_station replaced by the station's role,
-- made before with CREATE ROLE line_station LOGIN (and \password in psql).
GRANT USAGE ON SCHEMA public TO line_station;
-- veltra-load checks the tables' version before it opens a port.
GRANT SELECT ON veltra_schema TO line_station;
-- Its records; a record sent twice is stored once by its key.
GRANT INSERT ON device_record TO line_station;
GRANT SELECT (station, seq) ON device_record TO line_station;
-- The number a reworked chip was given before.
GRANT SELECT (serial_pool, serial, serial_state, chip_id, recorded_at, received_at) ON device_record TO line_station;
-- A lease: the pool's row read and locked, its next free number moved on,
-- the lease written down.
GRANT SELECT (name, last_number, next_free), UPDATE (next_free) ON serial_pool TO line_station;
GRANT INSERT ON serial_lease TO line_station;
