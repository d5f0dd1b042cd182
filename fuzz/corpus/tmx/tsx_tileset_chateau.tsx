T<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="château" tilewidth="16" tileheight="16" spacing="0" margin="0" tilecount="64" columns="8">
 <image source="../Jeux/assets/tilesets/château 128x128.PNG" width="128" height="128"/>
</tileset>
