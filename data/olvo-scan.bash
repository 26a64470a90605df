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
        -m|--mask|--exclude)
            COMPREPLY=()
            return ;;
        --exclude-from)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--mask --no-subdirs --bytes --cluster --files --hidden
            --hidden-dirs --dot-dirs --exclude --exclude-from --exclude-caches --find --no-config --links-once --disk-usage --jobs --export --import --remote
            --compare --largest-growth --help --version" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _olvo_scan olvo-scan
