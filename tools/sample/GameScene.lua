-- The sample game's main scene: one screen-filling root object carrying the GameMain component.
-- A scene package may describe "gamemain" as well; a scene registered by code is the one the
-- engine keeps.
engine.register_scene("gamemain", function(scene)
    local root = scene:create_object("GameRoot")
    root:add_component("GameMain")
end)
