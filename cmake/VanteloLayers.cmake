# The layers of src/: one row per folder, naming the folders its code may use directly. Each row is
# a library target (vantelo_<folder>, "/" read as "_") linked to exactly those, and the build's
# include check (check_layers.cmake) lets a unit include only headers of its own folder and of the
# folders its row reaches, directly or through theirs. A folder whose code lives in sub-folders
# with layers of their own (browser/) has one row per sub-folder. Rows may come in any order; the
# check refuses a table with a cycle and a source under src/ that no row holds.
#
# To let a folder use another one, add it to the folder's row; never add a row's folder to the
# rows below it.

set(VANTELO_LAYERS "")
macro(vantelo_layer folder)
  list(APPEND VANTELO_LAYERS "${folder}")
  set("VANTELO_LAYER_USES_${folder}" ${ARGN})
endmacro()

vantelo_layer(base)
# Header-only: the build stamp, generated into the build tree from version/build_info.h.in.
vantelo_layer(version)
vantelo_layer(cli base)
vantelo_layer(paths base)
vantelo_layer(output base paths)
vantelo_layer(httpclient base)
vantelo_layer(imagegen base)
vantelo_layer(dingtalk base)
vantelo_layer(settings base paths)
vantelo_layer(patstore base settings)
vantelo_layer(oauthpat base httpclient paths)
vantelo_layer(scheduler base paths)
vantelo_layer(storage base dingtalk httpclient paths)
vantelo_layer(dingtalksync base dingtalk paths settings)
vantelo_layer(browser/uploads base paths)
vantelo_layer(browser/netutil base httpclient)
vantelo_layer(browser/core base paths browser/uploads)
vantelo_layer(browser/providers base paths httpclient settings browser/netutil)
vantelo_layer(browser/session base httpclient settings browser/core browser/providers)
vantelo_layer(browser/platform base paths httpclient dingtalksync browser/core browser/session)
vantelo_layer(cmd base version cli paths output httpclient imagegen dingtalk settings patstore oauthpat
  scheduler storage dingtalksync browser/core browser/session browser/platform)
