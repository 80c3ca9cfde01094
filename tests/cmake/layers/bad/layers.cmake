# top uses low; stray/ has no row.
set(VANTELO_LAYERS low top)
set(VANTELO_LAYER_USES_top low)
