<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainInterfaceThread</name>
    <message>
        <source>端口异常， 请检查雷达连接</source>
        <translation>The port is abnormal, please check the lidar connection</translation>
    </message>
    <message>
        <source>连接雷达失败</source>
        <translation>Failed to connect lidar</translation>
    </message>
    <message>
        <source>开启雷达成功</source>
        <translation>Open the lidar successfully</translation>
    </message>
    <message>
        <source>开启雷达失败</source>
        <translation>Failed to open lidar</translation>
    </message>
    <message>
        <source>端口异常, 请检查雷达连接</source>
        <translation>The port is abnormal, please check the lidar connection</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>低曝光模式</source>
        <translation>Low Exposure</translation>
    </message>
    <message>
        <source>正常曝光模式</source>
        <translation>Noraml exposure mode.</translation>
    </message>
    <message>
        <source>     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6</source>
        <translation>     [Standby] Model: %1    Firmware version: %2.%3   Hardware version: %4   Serial Number: %5   Exposure: %6</translation>
    </message>
</context>
</TS>
