<?xml version="1.0" encoding="UTF-8"?>
<!-- The prompt's page for one stored message. Every text of the message is written as text;
     addresses become links or images only when they are http or https. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>

  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>

  <!-- The address with its white space normalised when it is http or https, else nothing. -->
  <xsl:template name="web-url">
    <xsl:param name="url"/>
    <xsl:variable name="clean" select="normalize-space($url)"/>
    <xsl:variable name="scheme" select="translate(substring-before($clean, '://'), $upper, $lower)"/>
    <xsl:if test="$scheme = 'http' or $scheme = 'https'">
      <xsl:value-of select="$clean"/>
    </xsl:if>
  </xsl:template>

  <xsl:template match="/">
    <xsl:apply-templates select="(//rss/channel)[1]"/>
  </xsl:template>

  <xsl:template match="channel">
    <xsl:variable name="link">
      <xsl:call-template name="web-url">
        <xsl:with-param name="url" select="link"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="image">
      <xsl:call-template name="web-url">
        <xsl:with-param name="url" select="image/url"/>
      </xsl:call-template>
    </xsl:variable>
    <html>
      <head>
        <meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src http: https:; style-src 'unsafe-inline'"/>
        <title><xsl:value-of select="title"/></title>
        <style>
          body { margin: 2px; font: 12px "WenQuanYi Micro Hei", sans-serif; color: #333; overflow-x: hidden; }
          h1 { margin: 0 0 2px; font-size: 13px; }
          .date { margin: 0 0 4px; color: #888; }
          img { float: left; max-width: 64px; max-height: 64px; margin: 0 4px 2px 0; border: 0; }
          .description { margin: 0; white-space: pre-wrap; word-wrap: break-word; }
          .link { clear: both; margin: 4px 0 0; word-wrap: break-word; }
        </style>
      </head>
      <body>
        <h1><xsl:value-of select="title"/></h1>
        <p class="date"><xsl:value-of select="pubDate"/></p>
        <xsl:if test="string($image) != ''">
          <img src="{$image}" alt="{image/title}"/>
        </xsl:if>
        <p class="description"><xsl:value-of select="description"/></p>
        <xsl:if test="string($link) != ''">
          <p class="link"><a href="{$link}" rel="noopener noreferrer"><xsl:value-of select="$link"/></a></p>
        </xsl:if>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
