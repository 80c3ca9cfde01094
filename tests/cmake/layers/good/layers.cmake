# A clean tree: top uses mid, which uses low (the rows as VanteloLayers.cmake's macro leaves them).
set(VANTELO_LAYERS low mid top)
set(VANTELO_LAYER_USES_mid low)
set(VANTELO_LAYER_USES_top mid)
