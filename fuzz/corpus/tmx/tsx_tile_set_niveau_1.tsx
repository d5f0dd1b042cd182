T<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="tileset_niveau_1" tilewidth="16" tileheight="16" spacing="0" margin="0" tilecount="32" columns="8">
 <image source="../Jeux/assets/tilesets/tileset_niveau_1.png" width="128" height="64"/>
</tileset>
