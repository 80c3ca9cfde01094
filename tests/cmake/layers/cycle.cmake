# The clean tree's table with a row that runs back up: low uses top.
set(VANTELO_LAYERS low mid top)
set(VANTELO_LAYER_USES_low top)
set(VANTELO_LAYER_USES_mid low)
set(VANTELO_LAYER_USES_top mid)
