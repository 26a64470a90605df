# bash completion for olvo-scan
_olvo_scan() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -c|--cluster)
            COMPREPLY=($(compgen -W "0 1024 2048 4096 8192 16384 32768 65536" -- "$cur"))
            return ;;
        -j|--jobs)
            COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur"))
            return ;;
        -m|--mask|--exclude|--top|--max-depth|--older-than|--newer-than)
            COMPREPLY=()
            return ;;
        --columns)
            COMPREPLY=($(compgen -W "files newest files,newest newest,files exclusive,shared,frees frees" -- "$cur"))
            return ;;
        --sort)
            COMPREPLY=($(compgen -W "size name files newest frees exclusive shared -size -name -files -newest -frees -exclusive -shared" -- "$cur"))
            return ;;
        --top-by)
            COMPREPLY=($(compgen -W "largest newest oldest frees" -- "$cur"))
            return ;;
        --stats)
            COMPREPLY=($(compgen -W "types sizes ages" -- "$cur"))
            return ;;
        --units)
            COMPREPLY=($(compgen -W "kb bytes human" -- "$cur"))
            return ;;
        --exclude-from)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--mask --no-subdirs --bytes --units --cluster --files --hidden
            --hidden-dirs --dot-dirs --everything --devices --format --cross-mounts --tsv --null -0 --exclude --exclude-from --exclude-caches --find --no-config --links-once --disk-usage --shared --duplicates --min-size --browse -i --browse-order --browse-columns --browse-units --jobs --export --import --remote
            --compare --largest-growth --columns --sort --max-depth --top --top-by --stats --older-than
            --newer-than --help --version" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _olvo_scan olvo-scan
